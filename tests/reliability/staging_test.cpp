// The last step of a replacement as others see it: the private directory
// where the cleaned log is made ready, what a stop leaves there and what the
// next run does with it, the access lists a new file could inherit, and
// other accounts at work in the logs' directory meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "tracer.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// A node whose upload log loses one record of three, and whose download log
// loses one of two.
struct Node {
  explicit Node(const std::string& parent = "") : tree(parent) {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads({"Sysop", "Gone", "Sysop"});
    tree.downloads({"Sysop", "Lost"});
    upload = readFile(log());
    kept = upload.substr(0, 151) + upload.substr(2 * 151);
  }

  std::string log() const { return tree.path("BBS/LOGS/UPLOAD.DAT"); }
  std::string logs() const { return tree.path("BBS/LOGS"); }
  std::string backup() const { return tree.path("BBS/LOGS/UPLOAD.BAK"); }

  Launch launch() const {
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    return launch;
  }

  Tree tree;
  std::string upload, kept;
};

// What `path` holds, "(none)" when nothing.
std::string bytesAt(const std::string& path) {
  return fs::exists(fs::symlink_status(path)) ? readFile(path) : "(none)";
}

// --- What a stop left in a private directory --------------------------------

// Each leftover is made as a stopped run would have left it (or as someone
// else made it), then a dry run and a real run meet it. What is finished or
// undone leaves nothing beside the logs; what may hold a record found
// nowhere else is kept whole, and both runs stop with 5 at the replacement.
TEST(Leftovers, AreFinishedOrUndoneByIdentityAndLengthAndNeverLost) {
  struct Case {
    const char* label;
    // Makes the leftover; answers the private directory's path.
    std::function<std::string(Node*)> leave;
    int status;
    const char* upload;  // "kept", "original" or "cleaned as left"
    const char* backup;  // what UPLOAD.BAK holds after the real run
    bool directoryStays;
  };
  // The private directory of a run that read the file now at the log's
  // name, or at `read`.
  auto staging = [](Node* node, const std::string& read, mode_t mode) {
    std::string path =
        node->logs() + "/" + stagingNameOf(node->log(), "5f3a", read);
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    return path;
  };
  // The old log put back into the private directory by the exchange, with
  // the cleaned log at the log's name: `appended` written to it after the
  // run read it.
  auto exchanged = [staging](Node* node, const std::string& appended) {
    std::string old = node->logs() + "/old";
    fs::rename(node->log(), old);
    std::string path = staging(node, old, 0700);
    writeFile(old, node->upload + appended);
    fs::rename(old, path + "/log");
    writeFile(node->log(), node->kept);
    return path;
  };
  const Case cases[] = {
      {"the cleaned copy of a run stopped before its exchange",
       [staging](Node* node) {
         std::string path = staging(node, "", 0700);
         writeFile(path + "/log", node->kept);
         fs::create_hard_link(node->log(), path + "/backup");
         return path;
       },
       0, "kept", "original", false},
      {"the old log back after the exchange, as long as it was read",
       [exchanged](Node* node) { return exchanged(node, ""); }, 0, "kept",
       "(none)", false},
      {"the old log back, with its backup's name made: the backup's step is "
       "finished",
       [exchanged](Node* node) {
         std::string path = exchanged(node, "");
         fs::create_hard_link(path + "/log", path + "/backup");
         writeFile(node->backup(), "an earlier backup");
         return path;
       },
       0, "kept", "original", false},
      {"the old log back, with a record another node wrote after the read",
       [exchanged](Node* node) {
         return exchanged(node, node->upload.substr(0, 151));
       },
       5, "cleaned as left", "(none)", true},
      {"an entry that the run never makes there",
       [staging](Node* node) {
         std::string path = staging(node, "", 0700);
         writeFile(path + "/notes", "a sysop's");
         return path;
       },
       5, "original", "(none)", true},
      {"a directory that others may enter is not the run's own",
       [staging](Node* node) {
         std::string path = staging(node, "", 0755);
         writeFile(path + "/log", "someone's");
         return path;
       },
       0, "kept", "original", true},
      {"a link at such a name is never followed",
       [](Node* node) {
         std::string elsewhere = node->tree.path("ELSEWHERE");
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         writeFile(elsewhere + "/log", "someone's");
         std::string path =
             node->logs() + "/" + stagingNameOf(node->log(), "5f3a");
         fs::create_directory_symlink(elsewhere, path);
         return path;
       },
       0, "kept", "original", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Node node;
    std::string left = c.leave(&node);
    std::string before = bytesAt(node.log());
    std::vector<std::string> beside = entriesOf(node.logs());
    std::vector<std::string> inside = entriesOf(left);
    Launch launch = node.launch();
    launch.arguments = {"--dry-run", "--backup", "1"};
    Outcome foreseen = run(launch);
    launch.arguments = {"--backup", "1"};
    Outcome real = run(launch);
    std::string report =
        c.status == 0 ? "" : failureReport(c.status, site::replaceLog);
    EXPECT_EQ(foreseen.status, c.status) << foreseen.console;
    EXPECT_EQ(foreseen.report, report);
    EXPECT_EQ(real.status, c.status) << real.console;
    EXPECT_EQ(real.report, report);
    std::string upload = readFile(node.log());
    std::string expected = std::string(c.upload) == "kept"       ? node.kept
                           : std::string(c.upload) == "original" ? node.upload
                                                                 : before;
    EXPECT_TRUE(upload == expected) << "the upload log is not " << c.upload;
    std::string backup = bytesAt(node.backup());
    EXPECT_TRUE(backup == (std::string(c.backup) == "original"
                               ? node.upload
                               : std::string(c.backup)))
        << "UPLOAD.BAK is not " << c.backup;
    if (c.directoryStays) {
      EXPECT_EQ(entriesOf(left), inside);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    }
    for (const std::string& name : entriesOf(node.logs())) {
      bool known = name == "UPLOAD.DAT" || name == "DOWNLOAD.DAT" ||
                   name == "UPLOAD.BAK" || name == "DOWNLOAD.BAK" ||
                   (c.directoryStays && left == node.logs() + "/" + name);
      EXPECT_TRUE(known) << name << " beside the logs";
    }
  }
}

}  // namespace

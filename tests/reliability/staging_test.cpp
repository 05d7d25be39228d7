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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
  // name, or at `read`, and cleaned it into the kept records.
  auto staging = [](Node* node, const std::string& read, mode_t mode) {
    std::string path =
        node->logs() + "/" +
        stagingNameOf(node->log(), "5f3a", read, node->kept.size());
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
      {"the cleaned copy with a record a node wrote while it held the log's "
       "name, exchanged back",
       [staging](Node* node) {
         std::string path = staging(node, "", 0700);
         writeFile(path + "/log", node->kept + node->upload.substr(0, 151));
         return path;
       },
       5, "original", "(none)", true},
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

// --- Access lists handed down -----------------------------------------------

constexpr uid_t outsider = 2001;

// Another user who tries, all the while, to open every file in `directories`
// and in the directories within them, and tells which it could open.
class Watcher {
 public:
  explicit Watcher(const std::vector<std::string>& directories) {
    int ends[2];
    if (::pipe(ends) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(outsider) != 0 ||
          ::setuid(outsider) != 0)
        ::_exit(1);
      for (;;) {
        for (const std::string& directory : directories)
          tryEvery(directory, ends[1], 1);
      }
    }
    ::close(ends[1]);
    reader_ = ends[0];
  }

  // What it opened, each path once.
  std::string stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::string lines;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;)
      lines.append(buffer, static_cast<std::size_t>(n));
    ::close(reader_);
    std::set<std::string> paths;
    for (std::size_t at = 0, end;
         (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
      paths.insert(lines.substr(at, end - at));
    std::string opened;
    for (const std::string& path : paths)
      opened += path + " ";
    return opened;
  }

 private:
  static void tryEvery(const std::string& directory, int report, int depth) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
      return;
    while (const struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string path = directory + "/" + name;
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      struct stat info;
      if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string line = path + "\n";
        if (::write(report, line.data(), line.size()) < 0)
          ::_exit(1);
      }
      if (fd >= 0)
        ::close(fd);
      if (depth > 0)
        tryEvery(path, report, depth - 1);
    }
    ::closedir(dir);
  }

  pid_t pid_ = -1;
  int reader_ = -1;
};

std::string accessListOf(const std::string& path) {
  char buffer[512];
  ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer,
                         sizeof buffer);
  return n < 0 ? "(none)" : std::string(buffer, static_cast<std::size_t>(n));
}

bool setAccessList(const std::string& entries, const std::string& path) {
  std::string command = "setfacl -m " + entries + " " + path + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A directory whose default access list names another user who may not
// read the logs: the working directory, and the logs' directory where the
// working directory is on another file system (the cleaned log is then
// copied there). That user never opens a file the run makes, however slowly
// the run gives each one its owner, list and mode (each such call is held
// here), and the cleaned log keeps the log's own list.
TEST(InheritedAccessLists, NeverLetAnotherUserOpenWhatTheRunMakes) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to watch as another user";
  REQUIRE_STRACE();
  for (bool workElsewhere : {false, true}) {
    SCOPED_TRACE(workElsewhere ? "working directory on another file system"
                               : "working directory beside the logs");
    Node node;
    std::string work = node.tree.workDirectory;
    if (workElsewhere) {
      char pattern[] = "/dev/shm/quorvex-work-XXXXXX";
      if (::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no directory to be had in /dev/shm";
      work = pattern;
    }
    struct stat logsInfo, workInfo;
    ::stat(node.logs().c_str(), &logsInfo);
    ::stat(work.c_str(), &workInfo);
    if (workElsewhere && logsInfo.st_dev == workInfo.st_dev)
      GTEST_SKIP() << "/dev/shm is on the logs' file system";
    for (const std::string& directory :
         {node.tree.root, node.tree.path("BBS"), node.logs(), work})
      ::chmod(directory.c_str(), 0755);
    for (const std::string& log :
         {node.log(), node.tree.path("BBS/LOGS/DOWNLOAD.DAT")})
      ::chmod(log.c_str(), 0600);
    // The user may look into the directories, not write them: a root run
    // refuses a directory of its own that another may write.
    std::string shared = "u:" + std::to_string(outsider) +
                         ":rx,d:u:" + std::to_string(outsider) + ":rwx";
    if (!setAccessList(shared, node.logs()) || !setAccessList(shared, work) ||
        !setAccessList("u:2002:r", node.log()))
      GTEST_SKIP() << "setfacl is missing, or the file system holds no access "
                      "lists (apt-get install acl)";
    std::string ownList = accessListOf(node.log());
    Launch launch = node.launch();
    launch.directory = work;
    const std::string held = "fchown,fchmod,fsetxattr,fremovexattr";
    launch.prefix = {straceBinary(),
                     "-f",
                     "-qq",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=" + held,
                     "-e",
                     "inject=" + held + ":delay_enter=100000"};
    Watcher watcher({node.logs(), work});
    Outcome outcome = run(launch);
    std::string opened = watcher.stop();
    EXPECT_EQ(opened, "");
    EXPECT_EQ(outcome.status, 0) << outcome.console << outcome.report;
    EXPECT_TRUE(readFile(node.log()) == node.kept);
    EXPECT_EQ(accessListOf(node.log()), ownList);
    if (workElsewhere)
      fs::remove_all(work);
  }
}

// --- Another node at work meanwhile -----------------------------------------

// Waits until the program running in `directory` is held by the tracer on
// entering the system call `number`; false after ten seconds.
bool heldInCall(const std::string& directory, long number) {
  std::string entering = std::to_string(number) + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& process : fs::directory_iterator("/proc")) {
      std::error_code ignored;
      std::string pid = process.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos ||
          fs::read_symlink(process.path() / "exe", ignored) != QUORVEX_BINARY ||
          fs::read_symlink(process.path() / "cwd", ignored) != directory)
        continue;
      std::string call = readFile(process.path() / "syscall");
      if (call.rfind(entering, 0) == 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The run is held at the old log's further name, which --backup makes just
// before the replacement, while a node replaces the log: by a rename over
// it, or keeping the old file under another name. The log is then the
// node's, the run stops with 32, and the earlier backup stays the backup,
// whatever the node did with the old file.
TEST(BackupWhileANodeReplacesTheLog, KeepsTheEarlierBackupAndStopsWith32) {
  REQUIRE_STRACE();
  for (bool keepsOldFile : {false, true}) {
    SCOPED_TRACE(keepsOldFile ? "the node keeps the old file as UPLOAD.OLD"
                              : "the node renames its own file over the log");
    Node node;
    writeFile(node.backup(), "an earlier backup");
    std::string nodes = node.upload + node.upload.substr(0, 151);
    Launch launch = node.launch();
    launch.arguments = {"--backup", "1"};
    launch.prefix = {straceBinary(),
                     "-f",
                     "-qq",
                     "-o",
                     "/dev/null",
                     "-e",
                     "trace=linkat",
                     "-e",
                     "inject=linkat:delay_enter="
                     "1000000:when=1"};
    Running running(launch);
    ASSERT_TRUE(heldInCall(node.tree.workDirectory, SYS_linkat));
    std::string old = node.tree.path("BBS/LOGS/UPLOAD.OLD");
    if (keepsOldFile) {
      fs::rename(node.log(), old);
      writeFile(node.log(), nodes);
    } else {
      std::string written = node.tree.path("BBS/LOGS/UPLOAD.TMP");
      writeFile(written, nodes);
      fs::rename(written, node.log());
    }
    Outcome outcome = running.wait();
    EXPECT_EQ(outcome.status, 32) << outcome.console;
    EXPECT_EQ(outcome.report, failureReport(32, site::replaceLog));
    EXPECT_TRUE(readFile(node.log()) == nodes);
    EXPECT_EQ(readFile(node.backup()), "an earlier backup");
    std::vector<std::string> expected = {"DOWNLOAD.DAT", "UPLOAD.BAK",
                                         "UPLOAD.DAT"};
    if (keepsOldFile) {
      EXPECT_TRUE(readFile(old) == node.upload);
      expected.push_back("UPLOAD.OLD");
    }
    EXPECT_EQ(entriesOf(node.logs()), expected);
  }
}

// --- A third user in the logs' directory ------------------------------------

constexpr uid_t account = 2000;
constexpr gid_t logsGroup = 3000;

// A member of the logs' directory's group who puts a file of its own in the
// place of every name the run makes there, the logs' own names aside, again
// and again, and tells when the upload log was ever not the account's.
class Swapper {
 public:
  explicit Swapper(const std::string& logs) {
    int ends[2];
    if (::pipe(ends) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      gid_t groups[] = {logsGroup};
      if (::setgroups(1, groups) != 0 || ::setgid(outsider) != 0 ||
          ::setuid(outsider) != 0)
        ::_exit(1);
      swapForever(logs, ends[1]);
    }
    ::close(ends[1]);
    reader_ = ends[0];
  }

  // What it saw, and how many names it took.
  std::string stop(int* swaps) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;)
      seen.append(buffer, static_cast<std::size_t>(n));
    ::close(reader_);
    *swaps = static_cast<int>(std::count(seen.begin(), seen.end(), '+'));
    seen.erase(std::remove(seen.begin(), seen.end(), '+'), seen.end());
    return seen;
  }

 private:
  [[noreturn]] static void swapForever(const std::string& logs, int report) {
    const std::string log = logs + "/UPLOAD.DAT";
    bool told = false;
    for (long n = 0;; ++n) {
      DIR* dir = ::opendir(logs.c_str());
      if (dir == nullptr)
        continue;
      while (const struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name.rfind("theirs.", 0) == 0 ||
            name == "UPLOAD.DAT" || name == "DOWNLOAD.DAT" ||
            name == "UPLOAD.BAK" || name == "DOWNLOAD.BAK")
          continue;
        std::string theirs = logs + "/theirs." + std::to_string(n);
        int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
          continue;
        ::close(fd);
        if (::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD,
                        (logs + "/" + name).c_str(), RENAME_EXCHANGE) == 0 &&
            ::write(report, "+", 1) < 0)
          ::_exit(1);
        ++n;
      }
      ::closedir(dir);
      struct stat info;
      if (!told && ::lstat(log.c_str(), &info) == 0 && info.st_uid != account) {
        told = true;
        std::string line =
            "the upload log was user " + std::to_string(info.st_uid) + "'s\n";
        if (::write(report, line.data(), line.size()) < 0)
          ::_exit(1);
      }
    }
  }

  pid_t pid_ = -1;
  int reader_ = -1;
};

// The account's tree, whose logs' directory its group may write, cleaned by
// the account over several runs while a third user in that group takes
// every name the run makes there. The log is only ever the old one or the
// run's, the account's, and a run that stops leaves it as it was.
TEST(ThirdUserInTheLogsDirectory, NeverMakesTheLogItsOwn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as two other users";
  REQUIRE_STRACE();
  Node node;
  for (const auto& entry : fs::recursive_directory_iterator(node.tree.root))
    ::lchown(entry.path().c_str(), account, account);
  ::chown(node.tree.root.c_str(), account, account);
  ::chown(node.logs().c_str(), account, logsGroup);
  ::chmod(node.logs().c_str(), 0775);
  for (const std::string& directory : {node.tree.root, node.tree.path("BBS")})
    ::chmod(directory.c_str(), 0755);
  // Each call that makes or moves a name, or flushes what is at one, is
  // held a moment, so that the third user has its chance at each.
  const std::string held = "mkdir,rename,renameat2,linkat,fsync";
  Launch launch = node.launch();
  launch.prefix = {straceBinary(),
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=" + held,
                   "-e",
                   "inject=" + held + ":delay_enter=20000",
                   "/usr/bin/setpriv",
                   "--reuid=" + std::to_string(account),
                   "--regid=" + std::to_string(account),
                   "--clear-groups"};
  int stops = 0, swaps = 0;
  std::string seen;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("run " + std::to_string(round + 1));
    writeFile(node.log(), node.upload);
    ::chown(node.log().c_str(), account, account);
    Swapper swapper(node.logs());
    Outcome outcome = run(launch);
    int taken = 0;
    seen += swapper.stop(&taken);
    swaps += taken;
    std::string log = readFile(node.log());
    struct stat info;
    ::stat(node.log().c_str(), &info);
    EXPECT_EQ(info.st_uid, account);
    if (outcome.status == 0) {
      EXPECT_TRUE(log == node.kept);
      continue;
    }
    ++stops;
    ASSERT_GE(outcome.report.size(), 7u)
        << "status " << outcome.status << ", signal " << outcome.signal << "\n"
        << outcome.console;
    EXPECT_EQ(outcome.report.substr(outcome.report.size() - 7, 4), "0284")
        << outcome.report;
    // What the exchange brings back is looked at through the private
    // directory the run holds open, wherever the third user moved it: a
    // stop leaves the log of its pass as it was.
    bool uploadCleaned = outcome.console.find("* Done cleaning Upload.Dat..") !=
                         std::string::npos;
    EXPECT_TRUE(log == (uploadCleaned ? node.kept : node.upload))
        << outcome.report << ": a stop changed the log";
  }
  EXPECT_EQ(seen, "");
  EXPECT_GT(swaps, 0) << "the third user never took a name";
  std::printf("[ swapped  ] %d names taken, %d of 10 runs stopped\n", swaps,
              stops);
}

}  // namespace

// Two runs at once, shared working directories, and whatever may be found at
// the names of the run's own files.
//
// A first run is held inside its upload pass without any timing: its console
// is a pipe of one page that the test stops reading at the first removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// A BBS whose upload log has more removals than a console pipe of one page
// holds, so that a held first run stays in its filter.
struct Bbs {
  explicit Bbs(const std::string& parent = "") : tree(parent) {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    Names uploads;
    for (int i = 0; i < 3000; ++i)
      uploads.push_back(i % 3 == 0 ? "Sysop" : "Gone " + std::to_string(i));
    tree.uploads(uploads);
    tree.downloads({"Sysop", "Lost"});
    upload = readFile(log());
    for (std::size_t at = 0; at < upload.size(); at += 3 * 151)
      kept += upload.substr(at, 151);
  }

  std::string log() const { return tree.path("BBS/LOGS/UPLOAD.DAT"); }

  Launch launch(const std::string& directory = "") const {
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = directory.empty() ? tree.workDirectory : directory;
    return launch;
  }

  Launch held(const std::string& directory = "") const {
    Launch held = launch(directory);
    held.console = ConsoleTo::pipe;
    held.pipeCapacity = 4096;
    return held;
  }

  Tree tree;
  std::string upload, kept;
};

std::string scratchOn(const std::string& parent) {
  std::string pattern = parent + "/quorvex-work-XXXXXX";
  return ::mkdtemp(pattern.data()) == nullptr ? "" : pattern;
}

// The tree belongs to `user`, but for the upload log.
void handTreeTo(const Tree& tree, uid_t user) {
  for (const auto& entry : fs::recursive_directory_iterator(tree.root))
    ::lchown(entry.path().c_str(), user, user);
  ::chown(tree.root.c_str(), user, user);
}

Launch asUser(Launch launch, uid_t user, gid_t group) {
  launch.prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                   "--regid=" + std::to_string(user),
                   "--groups=" + std::to_string(group)};
  return launch;
}

struct Layout {
  const char* label;
  bool workOnOtherFileSystem;
};

class SecondRun : public ::testing::TestWithParam<Layout> {};

// A scheduled run that overlaps a manual one: the second stops before it
// changes anything, and the first completes as if alone.
TEST_P(SecondRun, OfTheSameLogStopsAtItsOpenAndTheFirstCompletes) {
  Bbs bbs;
  std::string work = bbs.tree.workDirectory;
  if (GetParam().workOnOtherFileSystem) {
    work = scratchOn("/dev/shm");
    if (work.empty())
      GTEST_SKIP() << "no /dev/shm here";
  }
  {
    Running first(bbs.held(work));
    ASSERT_TRUE(first.readConsoleUntil("* cleaned -> "));
    std::string temporary = readFile(work + "/upload.1");
    Outcome second = run(bbs.launch(work));
    EXPECT_EQ(second.status, 32);
    EXPECT_EQ(second.report, failureReport(32, site::openLog));
    EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);
    EXPECT_TRUE(readFile(work + "/upload.1") == temporary);
    Outcome outcome = first.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.report;
  }
  EXPECT_TRUE(readFile(bbs.log()) == bbs.kept);
  EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
  EXPECT_EQ(entriesOf(bbs.tree.path("BBS/LOGS")),
            (std::vector<std::string>{"DOWNLOAD.DAT", "UPLOAD.DAT"}));
  if (work != bbs.tree.workDirectory)
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecondRun,
                         ::testing::Values(Layout{"SameFileSystem", false},
                                           Layout{"WorkOnOtherFileSystem",
                                                  true}),
                         [](const auto& info) { return info.param.label; });

// Two BBSes cleaned from one working directory share the temporary file's
// name: the second keeps its hands off the first one's file.
TEST(SharedWorkingDirectory, TemporaryFileOfAnotherRunIsLeftAlone) {
  Bbs first, second;
  std::string work = first.tree.workDirectory;
  {
    Running held(first.held());
    ASSERT_TRUE(held.readConsoleUntil("* cleaned -> "));
    Outcome outcome = run(second.launch(work));
    EXPECT_EQ(outcome.status, 32);
    EXPECT_EQ(outcome.report, failureReport(32, site::createTemporary));
    EXPECT_TRUE(readFile(second.log()) == second.upload);
    EXPECT_EQ(held.wait().status, 0);
  }
  EXPECT_TRUE(readFile(first.log()) == first.kept);
  EXPECT_EQ(run(second.launch(work)).status, 0);
  EXPECT_TRUE(readFile(second.log()) == second.kept);
}

// In a working directory that everyone may write (mode 1777), another user
// puts a file at the temporary name first and keeps it open: the run must
// not adopt it, or that user would hold a writable descriptor on the new
// log and could forge records into it. Root refuses to make its files in
// such a directory at all.
TEST(PlantedTemporaryFile, IsNeverAdopted) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  Bbs bbs;
  std::string work = bbs.tree.workDirectory;
  ::chmod(work.c_str(), 01777);
  ::chmod(bbs.tree.root.c_str(), 0755);
  std::string forged = transferRecord("Sysop", 77);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t other = ::fork();
  if (other == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(1);
    int planted = ::open((work + "/upload.1").c_str(), O_RDWR | O_CREAT, 0666);
    char c = 0;
    ::write(ready[1], &c, 1);
    ::read(go[0], &c, 1);
    ssize_t n = ::pwrite(planted, forged.data(), forged.size(), 0);
    ::_exit(planted >= 0 && n == static_cast<ssize_t>(forged.size()) ? 0 : 2);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Outcome outcome = run(bbs.launch());
  EXPECT_EQ(outcome.report, failureReport(5, site::createTemporary));
  ::write(go[1], "", 1);
  int status;
  ::waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);
  EXPECT_EQ(readFile(work + "/upload.1"), forged);
}

// The same, with the run made by an ordinary user, who may not remove the
// other user's file from the shared directory: the run stops before it
// writes anything.
TEST(PlantedTemporaryFile, ThatCannotBeRemovedStopsTheRun) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as other users";
  Bbs bbs;
  std::string work = bbs.tree.workDirectory;
  handTreeTo(bbs.tree, 2000);
  // Shared: the directory is root's, so only root and a file's owner may
  // remove a file from it.
  ::chown(work.c_str(), 0, 0);
  ::chmod(work.c_str(), 01777);
  std::string planted = work + "/upload.1";
  writeFile(planted, "theirs");
  ::chown(planted.c_str(), 65534, 65534);
  Outcome outcome = run(asUser(bbs.launch(), 2000, 2000));
  EXPECT_EQ(outcome.status, 5) << outcome.console;
  EXPECT_EQ(outcome.report, failureReport(5, site::createTemporary));
  EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);
  EXPECT_EQ(readFile(planted), "theirs");
}

// What may lie at the temporary file's name, and what the run does with it.
TEST(TemporaryName, OnlyWhatTheRunMayRemoveIsRemoved) {
  struct Case {
    const char* label;
    void (*plant)(const Tree& tree, const std::string& at);
    int status;
    int site;
  };
  const Case cases[] = {
      {"a leftover of a killed run",
       [](const Tree&, const std::string& at) { writeFile(at, "junk"); }, 0, 0},
      {"a hard link to the log",
       [](const Tree& tree, const std::string& at) {
         ::link(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), at.c_str());
       },
       5, site::createTemporary},
      {"a hard link to users.dat",
       [](const Tree& tree, const std::string& at) {
         ::link(tree.path("BBS/DATA/USERS.DAT").c_str(), at.c_str());
       },
       5, site::createTemporary},
      {"a hard link to the configuration",
       [](const Tree& tree, const std::string& at) {
         ::link(tree.path("BBS/CONFIG.1").c_str(), at.c_str());
       },
       5, site::createTemporary},
      {"a hard link to some other file: only the link goes",
       [](const Tree& tree, const std::string& at) {
         writeFile(tree.path("precious"), "precious");
         ::link(tree.path("precious").c_str(), at.c_str());
       },
       0, 0},
      {"a symbolic link",
       [](const Tree& tree, const std::string& at) {
         writeFile(tree.path("precious"), "precious");
         ::symlink(tree.path("precious").c_str(), at.c_str());
       },
       5, site::createTemporary},
      {"a directory",
       [](const Tree&, const std::string& at) { ::mkdir(at.c_str(), 0755); }, 5,
       site::createTemporary},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    c.plant(bbs.tree, bbs.tree.workDirectory + "/upload.1");
    Outcome outcome = run(bbs.launch());
    EXPECT_EQ(outcome.status, c.status) << c.label << ": " << outcome.report;
    if (c.status != 0) {
      EXPECT_EQ(outcome.report, failureReport(c.status, c.site)) << c.label;
      EXPECT_TRUE(readFile(bbs.log()) == bbs.upload) << c.label;
    } else {
      EXPECT_TRUE(readFile(bbs.log()) == bbs.kept) << c.label;
    }
    EXPECT_EQ(readFile(bbs.tree.path("BBS/DATA/USERS.DAT")),
              userRecord("Sysop"))
        << c.label;
    if (fs::exists(bbs.tree.path("precious"))) {
      EXPECT_EQ(readFile(bbs.tree.path("precious")), "precious") << c.label;
    }
  }
}

// Run in the log directory with the node "dat", the temporary file's name
// is the log's own.
TEST(TemporaryName, ThatIsTheLogItselfIsRefused) {
  Bbs bbs;
  bbs.tree.nodeConfig("dat", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  Launch launch = bbs.launch(bbs.tree.path("BBS/LOGS"));
  launch.arguments = {"dat"};
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(outcome.report, failureReport(5, site::createTemporary));
  EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);
}

// Whatever the umask, the temporary file holds the log's records for its
// owner only, and a file left by a stopped run never stops the next one.
TEST(TemporaryFile, IsForItsOwnerOnlyWhateverTheUmask) {
  for (const char* mask : {"022", "0277"}) {
    Bbs bbs;
    std::string whole = bbs.upload;
    writeFile(bbs.log(), whole + "partial");  // stops the run at the end
    Launch launch = bbs.launch();
    launch.prefix = {"/bin/sh", "-c",
                     std::string("umask ") + mask + " && exec \"$0\" \"$@\""};
    Outcome stopped = run(launch);
    EXPECT_EQ(stopped.status, 100) << mask;
    struct stat info;
    ASSERT_EQ(::stat((bbs.tree.workDirectory + "/upload.1").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << mask;
    writeFile(bbs.log(), whole);
    Outcome next = run(launch);
    EXPECT_EQ(next.status, 0) << mask << ": " << next.report;
    EXPECT_TRUE(readFile(bbs.log()) == bbs.kept) << mask;
  }
}

// --- What the replaced log keeps -------------------------------------------

struct Ownership {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

Ownership ownershipOf(const std::string& path) {
  struct stat info = {};
  ::stat(path.c_str(), &info);
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

TEST(ReplacedLog, KeepsOwnerGroupAndMode) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* label;
    uid_t runAs;  // 0: root
    uid_t logOwner;
    int status;
  };
  const Case cases[] = {
      // Root that meets another user's log acts as that user, and keeps
      // the owner only of a log of its own.
      {"root cleans its own log of another group", 0, 0, 0},
      {"the owner cleans its own log", 2000, 2000, 0},
      {"a member of the log's group may not give the log its owner", 2000,
       65534, 5},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    handTreeTo(bbs.tree, c.runAs);
    ::chown(bbs.log().c_str(), c.logOwner, 1234);
    ::chmod(bbs.log().c_str(), 0660);
    Launch launch = bbs.launch();
    if (c.runAs != 0)
      launch = asUser(launch, c.runAs, 1234);
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, c.status) << c.label << ": " << outcome.report;
    Ownership kept = ownershipOf(bbs.log());
    EXPECT_EQ(kept.owner, c.logOwner) << c.label;
    EXPECT_EQ(kept.group, 1234u) << c.label;
    EXPECT_EQ(kept.mode, 0660u) << c.label;
    if (c.status == 0) {
      EXPECT_TRUE(readFile(bbs.log()) == bbs.kept) << c.label;
    } else {
      EXPECT_EQ(outcome.report, failureReport(c.status, site::replaceLog))
          << c.label;
      EXPECT_TRUE(readFile(bbs.log()) == bbs.upload) << c.label;
      EXPECT_TRUE(fs::exists(bbs.tree.workDirectory + "/upload.1")) << c.label;
    }
  }
}

// The BBS's own user may have been given access through an access list, and
// tools may have marked the log with attributes of their own.
TEST(ReplacedLog, KeepsAccessListAndExtendedAttributes) {
  Bbs bbs;
  const char value[] = "node 3";
  if (::setxattr(bbs.log().c_str(), "user.bbs", value, sizeof value, 0) != 0)
    GTEST_SKIP() << "no extended attributes on this file system";
  std::string command = "setfacl -m u:2000:rw " + bbs.log() + " 2>/dev/null";
  bool withAccessList = std::system(command.c_str()) == 0;
  // Where the working directory gives new files an access list of its own,
  // the log must not take it.
  std::string defaults =
      "setfacl -d -m u:3000:rwx " + bbs.tree.workDirectory + " 2>/dev/null";
  std::system(defaults.c_str());
  auto attribute = [](const std::string& path, const char* name) {
    char buffer[256];
    ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    return n < 0 ? std::string("(none)") : std::string(buffer, n);
  };
  std::string accessList = attribute(bbs.log(), "system.posix_acl_access");
  Outcome outcome = run(bbs.launch());
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_TRUE(readFile(bbs.log()) == bbs.kept);
  EXPECT_EQ(attribute(bbs.log(), "user.bbs"), std::string(value, sizeof value));
  EXPECT_EQ(attribute(bbs.log(), "system.posix_acl_access"), accessList);
  if (!withAccessList)
    GTEST_SKIP() << "setfacl is missing: access lists not checked";
}

// Cleaned under one name, a log with a second name would keep the old
// records there: it is not replaced.
TEST(ReplacedLog, WithAnotherNameIsNotReplaced) {
  Bbs bbs;
  std::string other = bbs.tree.path("BBS/UPLOAD.OLD");
  ASSERT_EQ(::link(bbs.log().c_str(), other.c_str()), 0);
  Outcome outcome = run(bbs.launch());
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(outcome.report, failureReport(5, site::replaceLog));
  EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);
  EXPECT_TRUE(readFile(other) == bbs.upload);
}

// --- What a dry run foresees ------------------------------------------------

// Each setup makes the real run stop; the dry run before it must stop the
// same way, having changed nothing.
TEST(DryRun, ForeseesTheRealRunsRefusals) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* label;
    void (*setup)(Bbs* bbs, Launch* launch);
    int status;
    int site;
  };
  const Case cases[] = {
      {"a working directory the user may not write",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         ::chown(bbs->tree.workDirectory.c_str(), 0, 0);
         *launch = asUser(*launch, 2000, 2000);
       },
       5, site::createTemporary},
      {"a log directory the user may not write",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         ::chown(bbs->tree.path("BBS/LOGS").c_str(), 0, 0);
         *launch = asUser(*launch, 2000, 2000);
       },
       5, site::replaceLog},
      {"a log of another user",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         ::chown(bbs->log().c_str(), 65534, 2000);
         ::chmod(bbs->log().c_str(), 0660);
         *launch = asUser(*launch, 2000, 2000);
       },
       5, site::replaceLog},
      {"a log with another name",
       [](Bbs* bbs, Launch*) {
         ::link(bbs->log().c_str(), bbs->tree.path("BBS/UPLOAD.OLD").c_str());
       },
       5, site::replaceLog},
      {"another user's file at the temporary name, in a shared directory",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         std::string work = bbs->tree.workDirectory;
         ::chown(work.c_str(), 0, 0);
         ::chmod(work.c_str(), 01777);
         writeFile(work + "/upload.1", "theirs");
         ::chown((work + "/upload.1").c_str(), 65534, 65534);
         *launch = asUser(*launch, 2000, 2000);
       },
       5, site::createTemporary},
      {"another user's earlier backup in a sticky log directory, with "
       "--backup",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         std::string logs = bbs->tree.path("BBS/LOGS");
         ::chown(logs.c_str(), 0, 0);
         ::chmod(logs.c_str(), 01777);
         writeFile(logs + "/UPLOAD.BAK", "theirs");
         ::chown((logs + "/UPLOAD.BAK").c_str(), 65534, 65534);
         launch->arguments.push_back("--backup");
       },
       5, site::replaceLog},
      {"a directory at the backup's name, with --backup",
       [](Bbs* bbs, Launch* launch) {
         fs::create_directory(bbs->tree.path("BBS/LOGS/UPLOAD.BAK"));
         launch->arguments.push_back("--backup");
       },
       5, site::replaceLog},
      // The older generations move one name down: each must be a file the
      // run may rename.
      {"a directory at an older generation's name, with --backup=3",
       [](Bbs* bbs, Launch* launch) {
         writeFile(bbs->tree.path("BBS/LOGS/UPLOAD.BAK"), "newest");
         fs::create_directory(bbs->tree.path("BBS/LOGS/UPLOAD.BK2"));
         launch->arguments.push_back("--backup=3");
       },
       5, site::replaceLog},
      {"another user's older generation in a sticky log directory, with "
       "--backup=2",
       [](Bbs* bbs, Launch* launch) {
         handTreeTo(bbs->tree, 2000);
         std::string logs = bbs->tree.path("BBS/LOGS");
         ::chown(logs.c_str(), 0, 0);
         ::chmod(logs.c_str(), 01777);
         writeFile(logs + "/UPLOAD.BK1", "theirs");
         ::chown((logs + "/UPLOAD.BK1").c_str(), 65534, 65534);
         launch->arguments.push_back("--backup=2");
         *launch = asUser(*launch, 2000, 2000);
       },
       5, site::replaceLog},
      // A stop left a file there that is neither the log nor made from the
      // one the log's name holds: it may be a record's only copy.
      {"a private directory beside the log with a file of unknown origin",
       [](Bbs* bbs, Launch*) {
         std::string staging =
             bbs->tree.path("BBS/LOGS/.UPLOAD.DAT.1-" +
                            std::to_string(bbs->upload.size()) + "-0.0");
         ::mkdir(staging.c_str(), 0700);
         writeFile(staging + "/log", bbs->upload);
       },
       5, site::replaceLog},
      {"a temporary name that is the log",
       [](Bbs* bbs, Launch* launch) {
         bbs->tree.nodeConfig("dat", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
         launch->directory = bbs->tree.path("BBS/LOGS");
         launch->arguments = {"dat"};
       },
       5, site::createTemporary},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    Launch launch = bbs.launch();
    c.setup(&bbs, &launch);
    Launch dry = launch;
    dry.arguments.insert(dry.arguments.begin(), "--dry-run");
    std::vector<std::string> before = entriesOf(launch.directory);
    Outcome foreseen = run(dry);
    EXPECT_EQ(foreseen.status, c.status) << c.label;
    EXPECT_EQ(foreseen.report, failureReport(c.status, c.site)) << c.label;
    EXPECT_TRUE(readFile(bbs.log()) == bbs.upload) << c.label;
    EXPECT_EQ(entriesOf(launch.directory), before) << c.label;
    Outcome real = run(launch);
    EXPECT_EQ(real.status, c.status) << c.label;
    EXPECT_EQ(real.report, foreseen.report) << c.label;
  }
}

// Names that the real run removes on its way (a temporary name cleared in
// the upload pass, the link of a backup, an earlier backup replaced) are no
// longer there when a later step counts the names of a log: the dry run
// counts them as the real run will find them, and both clean the logs.
TEST(DryRun, CountsTheNamesOfALogAsTheRealRunWillFindThem) {
  struct Case {
    const char* label;
    const char* linkAt;  // a second name of a log, relative to the tree
    const char* linkTo;
    const char* directoryAt;  // "" or a directory planted too
  };
  const Case cases[] = {
      {"the upload pass's temporary name", "node/upload.1",
       "BBS/LOGS/DOWNLOAD.DAT", ""},
      {"the backup's name in a private directory, left by a stopped run",
       "BBS/LOGS/%/backup", "BBS/LOGS/UPLOAD.DAT", "BBS/LOGS/%"},
      {"the earlier upload backup", "BBS/LOGS/UPLOAD.BAK",
       "BBS/LOGS/DOWNLOAD.DAT", ""},
      {"the backup that already is the log", "BBS/LOGS/UPLOAD.BAK",
       "BBS/LOGS/UPLOAD.DAT", ""},
  };
  for (const Case& c : cases) {
    Outcome outcomes[2];
    for (bool dry : {true, false}) {
      Bbs bbs;
      // '%' is the private directory of a run that read the upload log.
      auto path = [&](std::string name) {
        if (std::size_t at = name.find('%'); at != std::string::npos)
          name.replace(at, 1, stagingNameOf(bbs.log(), "0"));
        return bbs.tree.path(name);
      };
      if (*c.directoryAt != '\0') {
        ASSERT_EQ(::mkdir(path(c.directoryAt).c_str(), 0700), 0);
      }
      ASSERT_EQ(::link(path(c.linkTo).c_str(), path(c.linkAt).c_str()), 0);
      Launch launch = bbs.launch();
      launch.arguments = {"1", "--backup"};
      if (dry)
        launch.arguments.push_back("--dry-run");
      outcomes[dry ? 0 : 1] = run(launch);
    }
    EXPECT_EQ(outcomes[0].status, 0) << c.label << ": " << outcomes[0].report;
    EXPECT_EQ(outcomes[1].status, 0) << c.label << ": " << outcomes[1].report;
  }
}

// --- Backups ----------------------------------------------------------------

TEST(Backup, KeepsTheOldLogBesideTheCleanedOne) {
  Bbs bbs;
  std::string backup = bbs.tree.path("BBS/LOGS/UPLOAD.BAK");
  Launch launch = bbs.launch();
  launch.arguments = {"1", "--backup"};
  Outcome first = run(launch);
  EXPECT_EQ(first.status, 0) << first.report;
  EXPECT_TRUE(readFile(bbs.log()) == bbs.kept);
  EXPECT_TRUE(readFile(backup) == bbs.upload);
  struct stat info;
  ASSERT_EQ(::stat(bbs.log().c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 1u);
  // The download log loses "Lost": its backup is made too.
  EXPECT_TRUE(fs::exists(bbs.tree.path("BBS/LOGS/DOWNLOAD.BAK")));

  // Nothing to remove: no replacement, and the backup stays as it was.
  Outcome second = run(launch);
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(readFile(backup) == bbs.upload);

  // The next cleaning replaces the backup with the log it replaces.
  std::string grown = bbs.kept + transferRecord("Gone again", 5);
  writeFile(bbs.log(), grown);
  Outcome third = run(launch);
  EXPECT_EQ(third.status, 0);
  EXPECT_TRUE(readFile(backup) == grown);
  EXPECT_TRUE(readFile(bbs.log()) == bbs.kept);
  EXPECT_EQ(entriesOf(bbs.tree.path("BBS/LOGS")),
            (std::vector<std::string>{"DOWNLOAD.BAK", "DOWNLOAD.DAT",
                                      "UPLOAD.BAK", "UPLOAD.DAT"}));
}

TEST(Backup, TakesTheCaseOfTheLogsName) {
  Bbs bbs;
  fs::rename(bbs.log(), bbs.tree.path("BBS/LOGS/upload.dat"));
  Launch launch = bbs.launch();
  launch.arguments = {"--backup", "1"};
  EXPECT_EQ(run(launch).status, 0);
  EXPECT_TRUE(readFile(bbs.tree.path("BBS/LOGS/upload.bak")) == bbs.upload);
}

// Each cleaning pushes the older backups one name down, UPLOAD.BAK to
// UPLOAD.BK1 and on, in the case of the log's name: each is a whole earlier
// log, the newest first, and the oldest of those kept goes.
TEST(Backup, KeepsGenerationsInOrderAcrossRuns) {
  for (const char* name : {"UPLOAD", "upload"}) {
    Bbs bbs;
    std::string log = bbs.tree.path("BBS/LOGS/" + std::string(name));
    std::string bak = name[0] == 'U' ? ".BAK" : ".bak";
    std::string bk = name[0] == 'U' ? ".BK" : ".bk";
    std::string dat = log + (name[0] == 'U' ? ".DAT" : ".dat");
    fs::rename(bbs.log(), dat);
    Launch launch = bbs.launch();
    launch.arguments = {"--backup=3", "1"};
    std::vector<std::string> versions;
    for (int night = 1; night <= 4; ++night) {
      versions.insert(versions.begin(), readFile(dat));
      Outcome outcome = run(launch);
      ASSERT_EQ(outcome.status, 0) << name << " night " << night;
      writeFile(dat,
                bbs.kept + transferRecord("Gone " + std::to_string(night), 5));
    }
    const std::string kept[] = {log + bak, log + bk + "1", log + bk + "2"};
    for (int generation = 0; generation < 3; ++generation) {
      EXPECT_TRUE(readFile(kept[generation]) == versions[generation])
          << kept[generation];
      struct stat info;
      ASSERT_EQ(::stat(kept[generation].c_str(), &info), 0);
      EXPECT_EQ(info.st_nlink, 1u) << kept[generation];
    }
    EXPECT_FALSE(fs::exists(log + bk + "3")) << name;
    // The download log, cleaned on the first night only, has one.
    EXPECT_EQ(entriesOf(bbs.tree.path("BBS/LOGS")).size(), 6u)
        << "the generations beside the logs, and nothing else";
  }
}

// A run killed at any point of the backup and the replacement leaves the
// log old or cleaned, and a backup, where there is one, that is a whole
// earlier log; the next run finishes the job.
TEST(Backup, KilledAtEachStepLosesNothing) {
  REQUIRE_STRACE();
  for (const char* call : {"link", "rename"}) {
    for (int ordinal = 1; ordinal <= 3; ++ordinal) {
      Bbs bbs;
      std::string backup = bbs.tree.path("BBS/LOGS/UPLOAD.BAK");
      writeFile(backup, "an earlier log");
      Launch launch = bbs.launch();
      launch.arguments = {"--backup", "1"};
      launch.prefix = injectPrefix(call, ordinal, "signal=KILL");
      std::string when = std::string(call) + " #" + std::to_string(ordinal);
      run(launch);
      std::string log = readFile(bbs.log());
      EXPECT_TRUE(log == bbs.upload || log == bbs.kept) << when;
      std::string kept = readFile(backup);
      EXPECT_TRUE(kept == "an earlier log" || kept == bbs.upload) << when;
      launch.prefix.clear();
      Outcome next = run(launch);
      EXPECT_EQ(next.status, 0) << when << ": " << next.report;
      EXPECT_TRUE(readFile(bbs.log()) == bbs.kept) << when;
      EXPECT_EQ(entriesOf(bbs.tree.workDirectory), std::vector<std::string>{})
          << when;
    }
  }
}

// A standard stream that the caller closed must never become a data file:
// the console's text would go into the temporary file or the log.
TEST(ClosedStandardStreams, NeverTakeADataFile) {
  for (const char* closing :
       {"<&-", ">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    for (const char* option : {"", "--dry-run"}) {
      Bbs bbs;
      std::string download = readFile(bbs.tree.path("BBS/LOGS/DOWNLOAD.DAT"));
      Launch launch = bbs.launch();
      launch.prefix = {"/bin/sh", "-c",
                       std::string("exec \"$0\" \"$@\" ") + closing};
      if (*option != '\0')
        launch.arguments = {option, "1"};
      Outcome outcome = run(launch);
      std::string when = std::string(closing) + " " + option;
      EXPECT_EQ(outcome.status, 0) << when;
      bool dry = *option != '\0';
      EXPECT_TRUE(readFile(bbs.log()) == (dry ? bbs.upload : bbs.kept)) << when;
      std::string cleanedDownload = transferLog({"Sysop"});
      EXPECT_TRUE(readFile(bbs.tree.path("BBS/LOGS/DOWNLOAD.DAT")) ==
                  (dry ? download : cleanedDownload))
          << when;
      EXPECT_EQ(entriesOf(bbs.tree.workDirectory), std::vector<std::string>{})
          << when;
    }
  }
}

}  // namespace

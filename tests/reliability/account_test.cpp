// Root runs over a tree that the BBS's own account owns, and that account
// tries to turn the run against files it could not change itself: links it
// plants, names it swaps in a shared working directory while the run is
// held between two of its steps. And what others do to the files the run
// checked, between that check and the step that relies on it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t account = 2000;

#define REQUIRE_ROOT()                                                  \
  do {                                                                  \
    if (::geteuid() != 0)                                               \
      GTEST_SKIP() << "needs root, to give the tree to an account and " \
                      "run over it as root";                            \
  } while (0)

void handTreeTo(const Tree& tree, uid_t user) {
  for (const auto& entry : fs::recursive_directory_iterator(tree.root))
    ::lchown(entry.path().c_str(), user, user);
  ::chown(tree.root.c_str(), user, user);
}

// What `action` answers when made by the user, in a process of its own:
// 0, or the errno of the call that failed.
int asAccount(const std::function<int()>& action, uid_t user = account) {
  pid_t child = ::fork();
  if (child == 0) {
    gid_t group = user;
    if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
        ::setresuid(user, user, user) != 0)
      ::_exit(255);
    ::_exit(action() == 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory of root's that the account may not change, with a log of
// root's alone in it: nothing of it may be written, emptied or shown.
struct RootOnly {
  RootOnly() {
    std::string pattern = fs::temp_directory_path() / "quorvex-root-XXXXXX";
    directory = ::mkdtemp(pattern.data());
    ::chmod(directory.c_str(), 0755);
    Names names;
    for (int i = 0; i < 10; ++i)
      names.push_back("Secret " + std::to_string(i));
    bytes = transferLog(names);
    for (const char* name : {"/UPLOAD.DAT", "/DOWNLOAD.DAT"}) {
      writeFile(directory + name, bytes);
      ::chmod((directory + name).c_str(), 0600);
    }
    for (const std::string& name : names)
      users += userRecord(name);
    writeFile(directory + "/USERS.DAT", users);
    ::chmod((directory + "/USERS.DAT").c_str(), 0600);
  }
  ~RootOnly() { fs::remove_all(directory); }

  std::string log() const { return directory + "/UPLOAD.DAT"; }
  // As a DOS name that starts at the host's root.
  std::string dosDirectory() const {
    std::string name = directory;
    for (char& c : name)
      c = c == '/' ? '\\' : c;
    return name;
  }
  bool untouched() const {
    struct stat info = {};
    return readFile(log()) == bytes && ::stat(log().c_str(), &info) == 0 &&
           info.st_uid == 0 && (info.st_mode & 07777) == 0600;
  }

  // Every file of it as it was, and nothing made beside them.
  bool allUntouched() const {
    if (entriesOf(directory) !=
        std::vector<std::string>{"DOWNLOAD.DAT", "UPLOAD.DAT", "USERS.DAT"})
      return false;
    for (const char* name : {"/UPLOAD.DAT", "/DOWNLOAD.DAT", "/USERS.DAT"}) {
      struct stat info = {};
      std::string path = directory + name;
      if (readFile(path) !=
              (name[1] == 'U' && name[2] == 'S' ? users : bytes) ||
          ::stat(path.c_str(), &info) != 0 || info.st_uid != 0 ||
          (info.st_mode & 07777) != 0600)
        return false;
    }
    return true;
  }

  std::string directory, bytes, users;
};

struct Plant {
  const char* label;
  std::function<void(Tree*, const RootOnly&)> plant;
  int status;
  int site;
};

TEST(TreesAccount, ARootRunCanReachNothingTheAccountCouldNotChange) {
  REQUIRE_ROOT();
  const Plant plants[] = {
      {"nothing planted: the tree is cleaned", [](Tree*, const RootOnly&) {}, 0,
       0},
      {"a link at the log to root's file",
       [](Tree* tree, const RootOnly& secret) {
         std::string log = tree->path("BBS/LOGS/UPLOAD.DAT");
         fs::remove(log);
         fs::create_symlink(secret.log(), log);
         ::lchown(log.c_str(), account, account);
       },
       5, site::openLog},
      // The cut at 79 characters drops "\upload.dat": the name of the log
      // is the configured directory itself.
      {"a log directory of 79 characters that names root's file",
       [](Tree* tree, const RootOnly& secret) {
         std::string name = secret.dosDirectory() + "\\UPLOAD.DAT";
         tree->nodeConfig("1", "C:\\BBS\\DATA",
                          std::string(79 - name.size(), '\\') + name);
         ::chown(tree->path("BBS/CONFIG.1").c_str(), account, account);
       },
       5, site::openLog},
      // The configuration it links to is root's, but the link is the
      // account's: root's rights are not lent through it, and the account
      // may not open root's file for writing.
      {"a link at the configuration to one of root's",
       [](Tree* tree, const RootOnly& secret) {
         std::string config = tree->path("BBS/CONFIG.1");
         std::string real = secret.directory + "/CONFIG.1";
         writeFile(real,
                   nodeConfigRecord("C:\\BBS\\DATA", secret.dosDirectory()));
         fs::remove(config);
         fs::create_symlink(real, config);
         ::lchown(config.c_str(), account, account);
       },
       100, 0},
  };
  for (const Plant& p : plants) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(p.label) + (dry ? ", dry run" : ""));
      RootOnly secret;
      Tree tree;
      tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
      tree.users({"Sysop"});
      tree.uploads({"Sysop", "Gone"});
      tree.downloads({"Sysop", "Lost"});
      handTreeTo(tree, account);
      p.plant(&tree, secret);
      Launch launch;
      launch.environment = tree.environment();
      launch.directory = tree.workDirectory;
      if (dry)
        launch.arguments = {"1", "--dry-run"};
      Outcome outcome = run(launch);
      EXPECT_EQ(outcome.status, p.status) << outcome.report;
      EXPECT_EQ(outcome.report,
                p.site == 0 ? "" : failureReport(p.status, p.site));
      EXPECT_TRUE(secret.untouched());
      EXPECT_EQ(outcome.console.find("Secret"), std::string::npos)
          << outcome.console;
      if (p.status == 0 && !dry) {
        EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
        struct stat info = {};
        ::stat(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), &info);
        EXPECT_EQ(info.st_uid, account);
      }
    }
  }
}

struct MixedPlant {
  const char* label;
  std::function<void(Tree*, const RootOnly&)> plant;
  int site;
};

void plantLink(const std::string& at, const std::string& target) {
  fs::remove_all(at);
  fs::create_symlink(target, at);
  ::lchown(at.c_str(), account, account);
}

// The usual layout: the configuration and its directory root's, the data,
// the logs and the working directory the BBS's account's, which points a
// name of its own at a file of root's alone.
TEST(MixedTree, ARootRunFollowsNoNameOfTheAccountToRootsFiles) {
  REQUIRE_ROOT();
  const MixedPlant plants[] = {
      {"a link at the upload log",
       [](Tree* tree, const RootOnly& secret) {
         plantLink(tree->path("BBS/LOGS/UPLOAD.DAT"), secret.log());
       },
       site::openLog},
      {"a link at the download log",
       [](Tree* tree, const RootOnly& secret) {
         plantLink(tree->path("BBS/LOGS/DOWNLOAD.DAT"),
                   secret.directory + "/DOWNLOAD.DAT");
       },
       site::openLog},
      {"a link at the users' file",
       [](Tree* tree, const RootOnly& secret) {
         plantLink(tree->path("BBS/DATA/USERS.DAT"),
                   secret.directory + "/USERS.DAT");
       },
       site::openUsers},
      {"the logs' directory a link of the account's",
       [](Tree* tree, const RootOnly& secret) {
         plantLink(tree->path("BBS/LOGS"), secret.directory);
       },
       site::openLog},
  };
  for (const MixedPlant& p : plants) {
    for (bool dry : {false, true}) {
      SCOPED_TRACE(std::string(p.label) + (dry ? ", dry run" : ""));
      RootOnly secret;
      Tree tree;
      tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
      tree.users({"Sysop"});
      tree.uploads({"Sysop", "Gone"});
      tree.downloads({"Sysop", "Lost"});
      ::chmod(tree.root.c_str(), 0755);
      for (const std::string& owned :
           {tree.path("BBS/DATA"), tree.path("BBS/LOGS"), tree.workDirectory}) {
        for (const auto& entry : fs::directory_iterator(owned))
          ::lchown(entry.path().c_str(), account, account);
        ::chown(owned.c_str(), account, account);
      }
      p.plant(&tree, secret);
      Launch launch;
      launch.environment = tree.environment();
      launch.directory = tree.workDirectory;
      if (dry)
        launch.arguments = {"1", "--dry-run"};
      Outcome outcome = run(launch);
      EXPECT_EQ(outcome.report, failureReport(5, p.site));
      EXPECT_TRUE(secret.allUntouched());
      EXPECT_EQ(outcome.console.find("Secret"), std::string::npos)
          << outcome.console;
    }
  }
}

// Gives write access to others in the directory at `path`: by its group,
// by its mode or by its access list (through setfacl, `acl` the entries).
void loosenGroup(const std::string& path, const char*) {
  ::chown(path.c_str(), 0, account);
  ::chmod(path.c_str(), 0775);
}
void loosenMode(const std::string& path, const char* mode) {
  ::chmod(path.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
}
void loosenList(const std::string& path, const char* acl) {
  std::string command = std::string("setfacl -m ") + acl + " '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A directory of root's that others may write, on the way to the logs or to
// the configuration: they could put anything at the names there, so a root
// run uses neither. Sticky, it still lets them make the names the run would
// make beside a log.
TEST(MixedTree, ARootRunRefusesADirectoryOthersMayWrite) {
  REQUIRE_ROOT();
  struct Case {
    const char* label;
    const char* directory;
    void (*loosen)(const std::string& path, const char* how);
    const char* how;
    int status;
    int site;  // 0: as a configuration that cannot be found, or no report
  };
  const Case cases[] = {
      {"the logs' directory, by a group not root's", "BBS/LOGS", loosenGroup,
       "", 5, site::openLog},
      {"the logs' directory, by everyone, sticky", "BBS/LOGS", loosenMode,
       "1777", 5, site::openLog},
      {"the users' directory, by everyone", "BBS/DATA", loosenMode, "0777", 5,
       site::openUsers},
      {"the configuration's directory, by a group not root's", "BBS",
       loosenGroup, "", 100, 0},
      {"the logs' directory, by a user its access list names", "BBS/LOGS",
       loosenList, "u:2001:rwx", 5, site::openLog},
      // The mask takes the named user's write access away again.
      {"the logs' directory, a named user masked", "BBS/LOGS", loosenList,
       "u:2001:rwx,m::r-x", 0, 0},
  };
  bool canList = std::system("command -v setfacl >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.loosen == loosenList && !canList)
      GTEST_SKIP() << "needs setfacl (package acl) for the access lists";
    Tree tree;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads({"Sysop", "Gone"});
    tree.downloads({"Sysop", "Lost"});
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
    c.loosen(tree.path(c.directory), c.how);
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.report, c.site == 0 ? "" : failureReport(5, c.site));
    EXPECT_EQ(outcome.console.find("* Could not find") != std::string::npos,
              c.status == 100)
        << outcome.console;
    if (c.status != 0) {
      EXPECT_TRUE(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")) == upload);
    } else {
      EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
    }
  }
}

// The users' file one account's, the logs another's: the run takes the
// rights of the first it meets and keeps them, so the second's log is
// refused as any file the account may not write is.
TEST(MixedTree, ARootRunTakesOneAccountForGood) {
  REQUIRE_ROOT();
  constexpr uid_t other = 2001;
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    Tree tree;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads({"Sysop", "Gone"});
    tree.downloads({"Sysop", "Lost"});
    ::chmod(tree.root.c_str(), 0755);
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
    const std::pair<std::string, uid_t> owners[] = {
        {tree.path("BBS/DATA"), account},
        {tree.path("BBS/DATA/USERS.DAT"), account},
        {tree.workDirectory, account},
        {tree.path("BBS/LOGS"), other},
        {tree.path("BBS/LOGS/UPLOAD.DAT"), other},
        {tree.path("BBS/LOGS/DOWNLOAD.DAT"), other},
    };
    for (const auto& [path, owner] : owners)
      ::chown(path.c_str(), owner, owner);
    ::chmod(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), 0600);
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    if (dry)
      launch.arguments = {"1", "--dry-run"};
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.report, failureReport(5, site::openLog));
    EXPECT_TRUE(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")) == upload);
    EXPECT_EQ(outcome.console.find("Gone"), std::string::npos)
        << outcome.console;
  }
}

// The configuration a link of the account's: root opens nothing through it
// before it has taken the account's rights, and what is there is then read
// only if it is a plain file.
TEST(MixedTree, AConfigurationLinkOfTheAccountIsOpenedOnlyAsTheAccount) {
  REQUIRE_ROOT();
  REQUIRE_STRACE();
  RootOnly secret, vault;
  std::string real = vault.directory + "/CONFIG.1";
  writeFile(real, nodeConfigRecord("C:\\BBS\\DATA", secret.dosDirectory()));
  ::chmod(real.c_str(), 0600);
  Tree tree;
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree.users({"Sysop"});
  tree.uploads({"Sysop", "Gone"});
  tree.downloads({"Sysop", "Lost"});
  ::chmod(tree.root.c_str(), 0755);
  std::string config = tree.path("BBS/CONFIG.1");
  std::string configBytes = readFile(real);
  plantLink(config, real);
  Launch launch;
  launch.environment = tree.environment();
  launch.directory = tree.workDirectory;
  Outcome outcome;
  std::vector<TracedCall> trace =
      traceRun(launch, "openat,setresuid", &outcome);
  EXPECT_NE(outcome.status, 0);
  EXPECT_TRUE(secret.allUntouched());
  EXPECT_TRUE(readFile(real) == configBytes);
  bool dropped = false;
  for (const TracedCall& call : trace) {
    dropped |= call.name == "setresuid";
    if (call.isOpen()) {
      std::string named = call.namedPath(0, tree.workDirectory);
      EXPECT_TRUE(dropped ||
                  (named != config && named != real && call.openedPath != real))
          << "opened as root: " << named;
    }
  }
  EXPECT_TRUE(dropped);

  plantLink(config, "/dev/null");
  outcome = run(launch);
  EXPECT_EQ(outcome.report, failureReport(100, site::readNodeConfig));
}

// The first traced call of the run that `matches`; nullptr when none does.
const TracedCall* firstCall(
    const std::vector<TracedCall>& trace,
    const std::function<bool(const TracedCall&)>& matches) {
  for (const TracedCall& call : trace) {
    if (call.fromMainThread && matches(call))
      return &call;
  }
  return nullptr;
}

// A log with many records to remove: more than a console pipe of one page
// can show, when it is to hold the run inside its filter.
struct HeldTree {
  explicit HeldTree(int records = 300) {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    Names uploads;
    for (int i = 0; i < records; ++i)
      uploads.push_back(i % 3 == 0 ? "Sysop" : "Gone " + std::to_string(i));
    tree.uploads(uploads);
    tree.downloads({"Sysop"});
    upload = readFile(log());
    for (std::size_t at = 0; at < upload.size(); at += 3 * 151)
      kept += upload.substr(at, 151);
  }
  std::string log() const { return tree.path("BBS/LOGS/UPLOAD.DAT"); }
  Launch launch(const std::string& directory) const {
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = directory;
    return launch;
  }
  // Held for 3 s at the call.
  Launch heldAt(const std::string& directory, const std::string& call,
                int ordinal) const {
    Launch held = launch(directory);
    held.prefix = injectPrefix(call, ordinal, "delay_enter=3000000");
    return held;
  }

  Tree tree;
  std::string upload, kept;
};

// Waits until `reached` tells that the run came to the call it is held
// at, then 1 s more; false when it never does. The console cannot tell: in
// line mode removals reach it in blocks, after the replacement.
bool waitUntilHeld(const std::function<bool()>& reached) {
  for (int tries = 0; tries < 500 && !reached(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!reached())
    return false;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return true;
}

std::uint64_t sizeOf(const std::string& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

// A tree of the account's, and root's run in a shared working directory of
// root's (mode 1777): the run acts as the account, and
// the cleaned file must stay the account's alone there, so that no other
// user can take it or put another file at its name, until it has left that
// directory.
TEST(TreesAccount, CannotTakeTheCleanedFileFromASharedWorkingDirectory) {
  REQUIRE_ROOT();
  REQUIRE_STRACE();
  constexpr uid_t other = 2001;
  HeldTree held;
  handTreeTo(held.tree, account);
  std::string work = held.tree.root + "/shared";
  fs::create_directory(work);
  ::chmod(work.c_str(), 01777);
  ::chmod(held.log().c_str(), 0644);
  std::string temporary = work + "/upload.1";
  std::vector<TracedCall> trace =
      traceRun(held.launch(work), "rename,renameat,renameat2");
  const TracedCall* move = firstCall(trace, [&](const TracedCall& call) {
    return call.isRename() && call.namedPath(0, work) == temporary;
  });
  ASSERT_NE(move, nullptr);
  fs::remove(held.log());
  writeFile(held.log(), held.upload);
  ::chown(held.log().c_str(), account, account);
  ::chmod(held.log().c_str(), 0644);

  Running running(held.heldAt(work, move->name, move->ordinal));
  ASSERT_TRUE(
      waitUntilHeld([&] { return sizeOf(temporary) == held.kept.size(); }));
  struct stat info = {};
  ASSERT_EQ(::lstat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, account);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_NE(asAccount(
                [&] {
                  return ::rename(temporary.c_str(), (work + "/taken").c_str());
                },
                other),
            0);
  Outcome outcome = running.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  ASSERT_EQ(::lstat(held.log().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, account);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_TRUE(readFile(held.log()) == held.kept);
}

// Whatever stops the run before the cleaned file is the log, it is left the
// run's own: never readable by those who may read the log.
TEST(TreesAccount, ACleanedFileLeftByAStopIsTheRunsAlone) {
  HeldTree held;
  ::chmod(held.log().c_str(), 0644);
  // A second name of the log: the replacement is refused at its last check.
  ASSERT_EQ(
      ::link(held.log().c_str(), held.tree.path("BBS/LOGS/OTHER").c_str()), 0);
  Outcome outcome = run(held.launch(held.tree.workDirectory));
  EXPECT_EQ(outcome.report, failureReport(5, site::replaceLog));
  struct stat info = {};
  ASSERT_EQ(::stat((held.tree.workDirectory + "/upload.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(readFile(held.log()) == held.upload);
}

// users.dat emptied and given back its length while the run holds it open
// reads as a roster without its users: every record of theirs would go.
TEST(CheckedFiles, AUsersFileChangedWhileReadStopsTheRunBeforeAnyLog) {
  REQUIRE_STRACE();
  HeldTree held;
  std::string users = held.tree.path("BBS/DATA/USERS.DAT");
  // Held where its records are first taken, once it is open and stamped.
  std::vector<TracedCall> trace =
      traceRun(held.launch(held.tree.workDirectory), "mmap,pread64");
  const TracedCall* read = firstCall(
      trace, [&](const TracedCall& call) { return call.fdPath == users; });
  ASSERT_NE(read, nullptr);
  fs::remove(held.log());
  writeFile(held.log(), held.upload);
  std::string download = readFile(held.tree.path("BBS/LOGS/DOWNLOAD.DAT"));

  Launch launch = held.launch(held.tree.workDirectory);
  launch.prefix =
      injectPrefix(read->name, read->ordinal, "delay_enter=3000000");
  launch.console = ConsoleTo::pipe;
  Running running(launch);
  ASSERT_TRUE(running.readConsoleUntil("*** Reading Users.Dat ***"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::uint64_t length = sizeOf(users);
  ASSERT_EQ(::truncate(users.c_str(), 0), 0);
  ASSERT_EQ(::truncate(users.c_str(), static_cast<off_t>(length)), 0);
  Outcome outcome = running.wait();
  EXPECT_EQ(outcome.report, failureReport(32, site::readUser));
  EXPECT_TRUE(readFile(held.log()) == held.upload);
  EXPECT_TRUE(readFile(held.tree.path("BBS/LOGS/DOWNLOAD.DAT")) == download);
}

// A second run started while the first is about to put the cleaned log in
// place finds the log held: the first keeps its lock until the rename is
// made, so no record the second run would keep can be lost to it.
TEST(CheckedFiles, ASecondRunMeetsTheLockUntilTheRenameIsMade) {
  REQUIRE_STRACE();
  HeldTree held;
  std::string work = held.tree.workDirectory;
  std::vector<TracedCall> trace =
      traceRun(held.launch(work), "rename,renameat,renameat2");
  const TracedCall* intoPlace = firstCall(trace, [&](const TracedCall& call) {
    return call.isRename() && call.namedPath(1, work) == held.log();
  });
  ASSERT_NE(intoPlace, nullptr);
  fs::remove(held.log());
  writeFile(held.log(), held.upload);

  Running first(held.heldAt(work, intoPlace->name, intoPlace->ordinal));
  // Held at the exchange, the cleaned log waits whole in the run's private
  // directory beside the log.
  ASSERT_TRUE(waitUntilHeld([&] {
    for (const auto& entry :
         fs::directory_iterator(held.tree.path("BBS/LOGS"))) {
      std::string staged = entry.path().string() + "/log";
      if (entry.path().filename().string().starts_with(".UPLOAD.DAT.") &&
          sizeOf(staged) == held.kept.size())
        return true;
    }
    return false;
  }));
  std::string otherWork = held.tree.root + "/other";
  fs::create_directory(otherWork);
  Outcome second = run(held.launch(otherWork));
  EXPECT_EQ(second.report, failureReport(32, site::openLog));
  Outcome outcome = first.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_TRUE(readFile(held.log()) == held.kept);
}

struct OtherName {
  const char* label;
  std::vector<std::string> arguments;
  std::function<void(const Tree&, const std::string& log)> makes;
  int status;
};

// A name made for the log while the run reads it: a second name would keep
// every removed record; a new copy a node renames over the log must not
// become the backup, and the previous backup stays.
TEST(CheckedFiles, ANameMadeDuringTheRunIsRefusedAtTheReplacement) {
  const OtherName cases[] = {
      {"a second name of the log",
       {"1"},
       [](const Tree& tree, const std::string& log) {
         ASSERT_EQ(::link(log.c_str(), tree.path("BBS/LOGS/OTHER").c_str()), 0);
       },
       5},
      {"a node renames a new copy over the log, with --backup",
       {"1", "--backup"},
       [](const Tree& tree, const std::string& log) {
         std::string copy = tree.path("BBS/LOGS/copy");
         writeFile(copy, readFile(log));
         ASSERT_EQ(::rename(copy.c_str(), log.c_str()), 0);
       },
       32},
  };
  for (const OtherName& c : cases) {
    SCOPED_TRACE(c.label);
    HeldTree held(3000);
    const Tree& tree = held.tree;
    std::string log = held.log();
    const std::string& upload = held.upload;
    std::string backup = tree.path("BBS/LOGS/UPLOAD.BAK");
    writeFile(backup, "the previous night's log");

    Launch launch = held.launch(tree.workDirectory);
    launch.arguments = c.arguments;
    launch.console = ConsoleTo::pipe;
    launch.pipeCapacity = 4096;
    Running running(launch);
    ASSERT_TRUE(running.readConsoleUntil("* cleaned -> "));
    c.makes(tree, log);
    Outcome outcome = running.wait();
    EXPECT_EQ(outcome.report, failureReport(c.status, site::replaceLog));
    EXPECT_TRUE(readFile(log) == upload);
    EXPECT_EQ(readFile(backup), "the previous night's log");
    if (fs::exists(tree.path("BBS/LOGS/OTHER"))) {
      EXPECT_TRUE(readFile(tree.path("BBS/LOGS/OTHER")) == upload);
    }
  }
}

}  // namespace

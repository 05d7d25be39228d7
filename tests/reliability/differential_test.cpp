// The dry run against the real run, over random setups of one small BBS:
// owners and modes, things planted at the names of the run's own files,
// links, missing and read-only files, a lock held by another run, working
// directories of every kind, an overlay. Each setup is built twice from its
// seed; one copy is run dry, the other for real. The dry run must end as the
// real run ends (status and failure report), and leave every name, kind,
// mode, owner, time and byte of its copy as it was, the overlay's upper
// layer included.
//
// The seeds are 1 to 300; QUORVEX_DIFFERENTIAL_SEEDS=FIRST-LAST runs others
// (one seed: FIRST-FIRST). A mismatch names its seed and its setup;
// QUORVEX_DIFFERENTIAL_VERBOSE=1 shows those of the setups expected to
// differ as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t account = 2000;  // the BBS's own account
constexpr uid_t stranger = 65534;

const Names users = {"Sysop", "Ann", "Bob"};

// --- Setups -----------------------------------------------------------------

enum class WorkPlace { inTree, shared, roomyTmpfs, smallTmpfs, removed };

struct Setup {
  std::uint32_t seed = 0;
  bool treeOfAccount = false;  // else root's
  bool runAsAccount = false;   // else root's run
  bool backup = false;
  bool overlay = false;
  bool uploadHasRemovals = true;
  WorkPlace work = WorkPlace::inTree;
  std::string lockedLog;  // "" or the log another run holds
  // What the builder does to the tree, in order, as it is described.
  std::vector<std::string> features;
};

// A small deterministic choice: the same seed makes the same setup with any
// standard library.
struct Choice {
  explicit Choice(std::uint32_t seed) : random(seed) {}
  std::uint32_t among(std::uint32_t count) { return random() % count; }
  bool percent(std::uint32_t chance) { return among(100) < chance; }
  template <typename T>
  const T& of(const std::vector<T>& items) {
    return items[among(static_cast<std::uint32_t>(items.size()))];
  }
  std::mt19937 random;
};

const std::vector<std::string> temporaryNames = {"node/upload.1",
                                                 "node/download.1"};
// The backup's name, and names of the kind the run gives its private
// directories beside the logs.
const std::vector<std::string> besideNames = {
    "BBS/LOGS/.UPLOAD.DAT.1-453-302.0", "BBS/LOGS/UPLOAD.BAK",
    "BBS/LOGS/.DOWNLOAD.DAT.2-302-151.0"};
const std::vector<std::string> dataFiles = {
    "BBS/CONFIG.1", "BBS/DATA/USERS.DAT", "BBS/LOGS/UPLOAD.DAT",
    "BBS/LOGS/DOWNLOAD.DAT"};
const std::vector<std::string> logs = {"BBS/LOGS/UPLOAD.DAT",
                                       "BBS/LOGS/DOWNLOAD.DAT"};
const std::vector<std::string> plantKinds = {
    "a plain file",
    "a read-only file",
    "a directory",
    "a symbolic link",
    "a private directory with a file in it",
    "a hard link to ",  // a data file follows
    "another user's file in a sticky directory"};

Setup generate(std::uint32_t seed) {
  Choice choose(seed);
  Setup setup;
  setup.seed = seed;
  setup.treeOfAccount = choose.percent(60);
  // Over root's tree the account cannot even open the configuration.
  setup.runAsAccount = choose.percent(setup.treeOfAccount ? 30 : 10);
  setup.backup = choose.percent(50);
  setup.overlay = choose.percent(10);
  setup.uploadHasRemovals = choose.percent(85);
  auto& f = setup.features;
  f.push_back(setup.treeOfAccount ? "the tree is the account's"
                                  : "the tree is root's");
  f.push_back(setup.runAsAccount ? "run as the account" : "run as root");
  if (setup.backup)
    f.push_back("--backup");
  if (setup.overlay)
    f.push_back("an overlay over the tree");
  if (!setup.uploadHasRemovals)
    f.push_back("nothing to remove from UPLOAD.DAT");
  switch (choose.among(10)) {
    case 0:
      setup.work = WorkPlace::shared;
      f.push_back("a shared sticky working directory");
      break;
    case 1:
      setup.work = WorkPlace::roomyTmpfs;
      f.push_back("a roomy tmpfs as working directory");
      break;
    case 2:
      setup.work = WorkPlace::smallTmpfs;
      f.push_back("a small tmpfs as working directory");
      break;
    case 3:
      setup.work = WorkPlace::removed;
      f.push_back("a working directory removed under the shell");
      break;
    default:
      break;
  }
  std::string plantedAt;
  for (std::uint32_t plants = choose.among(3); plants > 0; --plants) {
    // Nothing that is planted in a working directory removed under the
    // shell stays there.
    bool inWork = setup.work != WorkPlace::removed && choose.percent(40);
    std::string at =
        inWork ? choose.of(temporaryNames) : choose.of(besideNames);
    std::string kind = choose.of(plantKinds);
    if (kind == "a hard link to ")
      kind += choose.of(dataFiles);
    if (at != plantedAt)
      f.push_back("plant " + kind + " at " + at);
    plantedAt = at;
  }
  switch (choose.among(12)) {
    case 0:
      f.push_back("missing " + choose.of(dataFiles));
      break;
    case 1:
      f.push_back("read-only " + choose.of(dataFiles));
      break;
    case 2:
      f.push_back("a symbolic link at " + choose.of(logs));
      break;
    case 3:
      f.push_back("a symbolic link to a root-only file at " + choose.of(logs));
      break;
    case 4:
      f.push_back("a hard link BBS/OTHER.DAT to " + choose.of(logs));
      break;
    case 5:
      f.push_back("another account's " + choose.of(logs));
      break;
    case 6:
      f.push_back(choose.percent(50) ? "an unwritable BBS/LOGS"
                                     : "an unwritable node");
      break;
    default:
      break;
  }
  if (choose.percent(8)) {
    setup.lockedLog = choose.of(logs);
    f.push_back("another run holds " + setup.lockedLog);
  }
  return setup;
}

std::string describe(const Setup& setup) {
  std::string text = "seed " + std::to_string(setup.seed) + ":";
  for (const std::string& feature : setup.features)
    text += " [" + feature + "]";
  return text;
}

// --- Building a copy --------------------------------------------------------

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

std::string after(const std::string& text, const std::string& marker) {
  std::size_t at = text.find(marker);
  return at == std::string::npos ? "" : text.substr(at + marker.size());
}

std::string before(const std::string& text, const std::string& marker) {
  return text.substr(0, text.find(marker));
}

void handOver(const std::string& top, uid_t owner) {
  ::lchown(top.c_str(), owner, owner);
  for (const auto& entry : fs::recursive_directory_iterator(top))
    ::lchown(entry.path().c_str(), owner, owner);
}

Names uploadNames(bool withRemovals) {
  // More kept records than a small tmpfs holds.
  Names names;
  for (int i = 0; i < 60; ++i)
    names.push_back(withRemovals && i % 3 == 2 ? "Gone " + std::to_string(i)
                                               : users[i % 3]);
  return names;
}

void makeDirectory(const std::string& path, mode_t mode) {
  std::error_code ignored;
  fs::create_directories(path, ignored);
  ::chmod(path.c_str(), mode);
}

// The sticky directory is root's, so that only root and a file's owner may
// remove that file there.
void makeSticky(const std::string& directory) {
  ::chown(directory.c_str(), 0, 0);
  ::chmod(directory.c_str(), 01777);
}

// The host path of a name of the tree; the working directory's names are
// in whatever place it has.
struct Places {
  std::string root, work;
  std::string operator()(const std::string& relative) const {
    return startsWith(relative, "node")
               ? work + relative.substr(std::string("node").size())
               : root + "/" + relative;
  }
};

void plant(const Places& at, const std::string& feature, uid_t owner) {
  std::string kind = before(after(feature, "plant "), " at ");
  std::string name = at(after(feature, " at "));
  if (kind == "a plain file" || kind == "a read-only file") {
    writeFile(name, "junk");
    ::lchown(name.c_str(), owner, owner);
    ::chmod(name.c_str(), kind == "a plain file" ? 0644 : 0444);
  } else if (kind == "a directory") {
    makeDirectory(name, 0755);
    ::lchown(name.c_str(), owner, owner);
  } else if (kind == "a private directory with a file in it") {
    makeDirectory(name, 0700);
    writeFile(name + "/log", "junk");
    ::lchown(name.c_str(), owner, owner);
    ::lchown((name + "/log").c_str(), owner, owner);
  } else if (kind == "a symbolic link") {
    writeFile(at("precious"), "precious");
    ::symlink(at("precious").c_str(), name.c_str());
    ::lchown(name.c_str(), owner, owner);
  } else if (startsWith(kind, "a hard link to ")) {
    // Fails from a working directory on a file system of its own: nothing
    // is planted then.
    ::link(at(after(kind, "a hard link to ")).c_str(), name.c_str());
  } else {
    makeSticky(fs::path(name).parent_path().string());
    writeFile(name, "theirs");
    ::lchown(name.c_str(), stranger, stranger);
  }
}

void damage(const Places& at, const std::string& feature) {
  if (startsWith(feature, "missing ")) {
    fs::remove(at(after(feature, "missing ")));
  } else if (startsWith(feature, "read-only ")) {
    ::chmod(at(after(feature, "read-only ")).c_str(), 0444);
  } else if (startsWith(feature, "a symbolic link")) {
    std::string log = at(after(feature, " at "));
    bool rootOnly = feature.find("root-only") != std::string::npos;
    std::string store = at(rootOnly ? "SECRET" : "STORE");
    makeDirectory(store, rootOnly ? 0700 : 0755);
    if (rootOnly)
      ::chown(store.c_str(), 0, 0);
    std::string target = store + "/" + fs::path(log).filename().string();
    fs::rename(log, target);
    if (rootOnly)
      ::chown(target.c_str(), 0, 0);
    ::symlink(target.c_str(), log.c_str());
  } else if (startsWith(feature, "a hard link BBS/OTHER.DAT to ")) {
    ::link(at(after(feature, " to ")).c_str(), at("BBS/OTHER.DAT").c_str());
  } else if (startsWith(feature, "another account's ")) {
    std::string log = at(after(feature, "another account's "));
    ::chown(log.c_str(), stranger, account);
    ::chmod(log.c_str(), 0660);
  } else if (startsWith(feature, "an unwritable ")) {
    ::chmod(at(after(feature, "an unwritable ")).c_str(), 0555);
  }
}

// One copy of a setup: its tree (the drive C:), the working directory, and
// the places whose snapshot must not change.
struct Copy {
  std::string container;
  std::string root;
  std::string work;
  std::vector<std::string> watched;
  std::vector<std::string> mounts;  // unmounted last first
  std::string unbuilt;              // why it could not be built here
};

bool mountHere(Copy* copy, const std::string& type, const std::string& at,
               const std::string& options) {
  if (::mount(type.c_str(), at.c_str(), type.c_str(), 0, options.c_str()) !=
      0) {
    copy->unbuilt = type + " mount refused here: " + std::strerror(errno);
    return false;
  }
  copy->mounts.push_back(at);
  return true;
}

void buildTree(const std::string& root, const Setup& setup) {
  uid_t owner = setup.treeOfAccount ? account : 0;
  makeDirectory(root + "/BBS/DATA", 0755);
  makeDirectory(root + "/BBS/LOGS", 0755);
  makeDirectory(root + "/node", 0755);
  writeFile(root + "/BBS/CONFIG.1",
            nodeConfigRecord("C:\\BBS\\DATA", "C:\\BBS\\LOGS"));
  std::string roster;
  for (const std::string& name : users)
    roster += userRecord(name);
  writeFile(root + "/BBS/DATA/USERS.DAT", roster);
  writeFile(root + "/BBS/LOGS/UPLOAD.DAT",
            transferLog(uploadNames(setup.uploadHasRemovals)));
  writeFile(root + "/BBS/LOGS/DOWNLOAD.DAT",
            transferLog({"Sysop", "Lost", "Ann", "Gone"}));
  handOver(root, owner);
}

// What the setup does to the tree, made in the tree as the run will see it
// (through the overlay, in the working directory's own file system).
void shape(const Setup& setup, const Places& at) {
  uid_t owner = setup.treeOfAccount ? account : 0;
  if (setup.work == WorkPlace::shared)
    makeSticky(at.work);
  for (const std::string& feature : setup.features) {
    if (startsWith(feature, "plant "))
      plant(at, feature, owner);
    else
      damage(at, feature);
  }
}

Copy buildCopy(const Setup& setup, const std::string& parent,
               const std::string& label) {
  Copy copy;
  copy.container = parent + "/" + label;
  makeDirectory(copy.container, 0755);
  std::string tree = copy.container + (setup.overlay ? "/lower" : "/tree");
  makeDirectory(tree, 0755);
  buildTree(tree, setup);
  copy.root = tree;
  if (setup.overlay) {
    std::string upper = copy.container + "/upper";
    std::string merged = copy.container + "/merged";
    makeDirectory(upper, 0755);
    makeDirectory(copy.container + "/overlay-work", 0755);
    makeDirectory(merged, 0755);
    if (!mountHere(&copy, "overlay", merged,
                   "lowerdir=" + tree + ",upperdir=" + upper +
                       ",workdir=" + copy.container + "/overlay-work"))
      return copy;
    copy.root = merged;
    copy.watched.push_back(upper);
  }
  copy.watched.push_back(copy.root);
  copy.work = copy.root + "/node";
  uid_t owner = setup.treeOfAccount ? account : 0;
  std::string ownedBy =
      ",uid=" + std::to_string(owner) + ",gid=" + std::to_string(owner);
  if (setup.work == WorkPlace::roomyTmpfs &&
      !mountHere(&copy, "tmpfs", copy.work, "size=1m,mode=0755" + ownedBy))
    return copy;
  if (setup.work == WorkPlace::smallTmpfs &&
      !mountHere(&copy, "tmpfs", copy.work, "size=4k,mode=0755" + ownedBy))
    return copy;
  if (setup.work == WorkPlace::removed) {
    copy.work = copy.container + "/gone";
    makeDirectory(copy.work, 0755);
    ::chown(copy.work.c_str(), owner, owner);
  }
  shape(setup, Places{copy.root, copy.work});
  return copy;
}

void tearDown(const Copy& copy) {
  for (auto at = copy.mounts.rbegin(); at != copy.mounts.rend(); ++at)
    ::umount2(at->c_str(), MNT_DETACH);
  std::error_code ignored;
  fs::remove_all(copy.container, ignored);
}

// --- A lock held by another run -------------------------------------------

// A process of its own holds the lock of the log in each copy until it is
// let go; -1 when no log is held.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
};

LockHolder holdLocks(const std::vector<std::string>& paths) {
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0)
    return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    for (const std::string& path : paths) {
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ::write(ready[1], "", 1);
    char c;
    ::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c;
  ::read(ready[0], &c, 1);
  ::close(ready[0]);
  return {pid, go[1]};
}

void letGo(LockHolder* holder) {
  if (holder->pid < 0)
    return;
  ::close(holder->release);
  ::waitpid(holder->pid, nullptr, 0);
}

// --- Snapshots --------------------------------------------------------------

// Everything a run could change under `top`, one line a name, sorted: the
// kind, mode, owner, group, times, length, and the bytes of a file or the
// target of a link.
std::string snapshotOf(const std::string& top) {
  std::map<std::string, std::string> lines;
  std::vector<std::string> pending = {top};
  while (!pending.empty()) {
    std::string path = pending.back();
    pending.pop_back();
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      lines[path] = "(gone)";
      continue;
    }
    std::ostringstream line;
    line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":"
         << info.st_gid << " links " << info.st_nlink << " mtime "
         << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec << " ctime "
         << info.st_ctim.tv_sec << "." << info.st_ctim.tv_nsec << " size "
         << info.st_size;
    if (S_ISREG(info.st_mode)) {
      line << " bytes " << std::hash<std::string>{}(readFile(path));
    } else if (S_ISLNK(info.st_mode)) {
      line << " -> " << fs::read_symlink(path).string();
    } else if (S_ISDIR(info.st_mode)) {
      for (const std::string& name : entriesOf(path))
        pending.push_back(path + "/" + name);
    }
    lines[path] = line.str();
  }
  std::string text;
  for (const auto& [path, line] : lines)
    text += path.substr(top.size()) + " " + line + "\n";
  return text;
}

std::string snapshotOf(const Copy& copy) {
  std::string text;
  for (const std::string& top : copy.watched)
    text += "== " + top.substr(copy.container.size()) + "\n" + snapshotOf(top);
  return text;
}

// The first line where two snapshots part, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string x, y;
  while (true) {
    bool moreLeft = static_cast<bool>(std::getline(left, x));
    bool moreRight = static_cast<bool>(std::getline(right, y));
    if (!moreLeft && !moreRight)
      return "";
    if (!moreLeft || !moreRight || x != y)
      return "before: " + (moreLeft ? x : "(nothing)") +
             "\n  after: " + (moreRight ? y : "(nothing)");
  }
}

// --- Runs -------------------------------------------------------------------

Launch launchOn(const Setup& setup, const Copy& copy, bool dry) {
  Launch launch;
  launch.environment = {"PATH=/usr/bin:/bin", "QUORVEX_DRIVE_C=" + copy.root,
                        "SYSTEM=C:\\BBS"};
  launch.directory = copy.work;
  if (setup.work == WorkPlace::removed) {
    // The shell's working directory goes before the run starts in it.
    launch.directory = copy.container;
    launch.prefix = {"/bin/sh", "-c",
                     "cd \"$0\" && rm -r \"$0\" && exec \"$@\"", copy.work};
  }
  if (setup.runAsAccount) {
    for (const std::string& word :
         {std::string("/usr/bin/setpriv"), "--reuid=" + std::to_string(account),
          "--regid=" + std::to_string(account), std::string("--clear-groups")})
      launch.prefix.push_back(word);
  }
  launch.arguments = {"1"};
  if (setup.backup)
    launch.arguments.push_back("--backup");
  if (dry)
    launch.arguments.push_back("--dry-run");
  return launch;
}

std::string verdict(const Outcome& outcome) {
  std::string report = outcome.report;
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
    report.pop_back();
  return "status " + std::to_string(outcome.status) +
         (report.empty() ? "" : " \"" + report + "\"");
}

struct Tally {
  int setups = 0;
  int skipped = 0;
  int realSucceeded = 0;
  int mismatches = 0;
  std::map<std::string, int> kinds;
  std::map<std::string, int> realVerdicts;
  std::string skipNote;
};

void runSetup(const Setup& setup, const std::string& parent, Tally* tally) {
  std::string directory = parent + "/" + std::to_string(setup.seed);
  makeDirectory(directory, 0755);
  Copy dryCopy = buildCopy(setup, directory, "dry");
  Copy realCopy = buildCopy(setup, directory, "real");
  if (!dryCopy.unbuilt.empty() || !realCopy.unbuilt.empty()) {
    ++tally->skipped;
    tally->skipNote = dryCopy.unbuilt + realCopy.unbuilt;
  } else {
    LockHolder holder;
    if (!setup.lockedLog.empty())
      holder = holdLocks({dryCopy.root + "/" + setup.lockedLog,
                          realCopy.root + "/" + setup.lockedLog});
    std::string untouched = snapshotOf(dryCopy);
    Outcome dry = run(launchOn(setup, dryCopy, true));
    std::string afterDry = snapshotOf(dryCopy);
    Outcome real = run(launchOn(setup, realCopy, false));
    letGo(&holder);

    ++tally->setups;
    if (real.status == 0)
      ++tally->realSucceeded;
    ++tally->realVerdicts[verdict(real)];
    std::vector<std::string> found;
    // Both logs at once, a full disk ends the run at whichever pass's write
    // meets it first.
    bool bothFull = bothLogsAtOnce() && dry.status == 101 && real.status == 101;
    if (verdict(dry) != verdict(real) && !bothFull)
      found.push_back("dry " + verdict(dry) + ", real " + verdict(real));
    if (afterDry != untouched)
      found.push_back("the dry run changed the tree: " +
                      firstDifference(untouched, afterDry));
    for (const std::string& mismatch : found) {
      ++tally->mismatches;
      ++tally->kinds[mismatch.substr(0, mismatch.find(": before"))];
      ADD_FAILURE() << describe(setup) << "\n  " << mismatch;
    }
  }
  tearDown(dryCopy);
  tearDown(realCopy);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

// What a run leaves under `top` for the BBS: each name's kind, mode, owner,
// length and bytes, without the times and identities that two copies never
// share. The run's private directories beside a log carry the log's
// identity in their names, and count by their number; a link's target
// within the copy is named from the copy's top; the download log's
// temporary file, which a run with both logs at once may leave where a
// stop comes during the upload pass, is left out.
std::string contentsOf(const std::string& top, const std::string& container) {
  std::map<std::string, std::string> lines;
  std::vector<std::string> pending = {top};
  int hidden = 0;
  while (!pending.empty()) {
    std::string path = pending.back();
    pending.pop_back();
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base == "download.1")
      continue;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
      continue;
    std::ostringstream line;
    line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":"
         << info.st_gid;
    if (S_ISREG(info.st_mode)) {
      line << " size " << info.st_size << " bytes "
           << std::hash<std::string>{}(readFile(path));
    } else if (S_ISLNK(info.st_mode)) {
      std::string target = fs::read_symlink(path).string();
      if (target.rfind(container, 0) == 0)
        target = "COPY" + target.substr(container.size());
      line << " -> " << target;
    } else if (S_ISDIR(info.st_mode) && base.rfind('.', 0) == 0) {
      line << " (a private directory)";
      path = directoryOf(path) + "/." + std::to_string(++hidden);
    } else if (S_ISDIR(info.st_mode)) {
      for (const std::string& name : entriesOf(path))
        pending.push_back(path + "/" + name);
    }
    lines[path.substr(top.size())] = line.str();
  }
  std::string text;
  for (const auto& [path, line] : lines)
    text += path + " " + line + "\n";
  return text;
}

// A full disk ends a run with both logs at once as soon as either pass meets
// it, where one log after the other may have cleaned the upload log first,
// or met it at another step: the run ends with 101 all the same, and each
// file is as it was or as the other run left it, the temporary files aside.
std::vector<std::string> fullDiskDifferences(const Outcome& parallel,
                                             const std::string& before,
                                             const std::string& serialAfter,
                                             const std::string& after) {
  std::vector<std::string> found;
  if (parallel.status != 101)
    found.push_back("serial status 101, --parallel " + verdict(parallel));
  std::istringstream lines(after);
  std::string line;
  while (std::getline(lines, line)) {
    bool temporary = line.find("/upload.1 ") != std::string::npos;
    if (!temporary && before.find(line + "\n") == std::string::npos &&
        serialAfter.find(line + "\n") == std::string::npos)
      found.push_back(
          "left by --parallel, by neither the serial run nor "
          "before it: " +
          line);
  }
  return found;
}

// Each setup cleaned for real twice, one log after the other and with
// --parallel: the same status and report, the same console bytes, and the
// same files left; where the disk is full, as fullDiskDifferences allows.
void compareModes(const Setup& setup, const std::string& parent, Tally* tally) {
  std::string directory = parent + "/" + std::to_string(setup.seed);
  makeDirectory(directory, 0755);
  Copy serialCopy = buildCopy(setup, directory, "serial");
  Copy bothCopy = buildCopy(setup, directory, "both");
  if (!serialCopy.unbuilt.empty() || !bothCopy.unbuilt.empty()) {
    ++tally->skipped;
    tally->skipNote = serialCopy.unbuilt + bothCopy.unbuilt;
  } else {
    LockHolder holder;
    if (!setup.lockedLog.empty())
      holder = holdLocks({serialCopy.root + "/" + setup.lockedLog,
                          bothCopy.root + "/" + setup.lockedLog});
    std::string before = contentsOf(bothCopy.root, bothCopy.container);
    Outcome serial = run(launchOn(setup, serialCopy, false));
    Launch both = launchOn(setup, bothCopy, false);
    both.arguments.push_back("--parallel");
    Outcome parallel = run(both);
    letGo(&holder);
    ++tally->setups;
    ++tally->realVerdicts[verdict(serial)];
    std::string left = contentsOf(serialCopy.root, serialCopy.container);
    std::string right = contentsOf(bothCopy.root, bothCopy.container);
    std::vector<std::string> found;
    if (serial.status == 101)
      found = fullDiskDifferences(parallel, before, left, right);
    if (serial.status != 101 && verdict(serial) != verdict(parallel))
      found.push_back("serial " + verdict(serial) + ", --parallel " +
                      verdict(parallel));
    if (serial.status != 101 && serial.console != parallel.console)
      found.push_back("the console: " +
                      firstDifference(serial.console, parallel.console));
    if (serial.status != 101 && left != right)
      found.push_back("the files left: " + firstDifference(left, right));
    for (const std::string& mismatch : found) {
      ++tally->mismatches;
      ADD_FAILURE() << describe(setup) << "\n  " << mismatch;
    }
  }
  tearDown(serialCopy);
  tearDown(bothCopy);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

// The seeds this run covers: 1 to 300 unless the environment names others.
std::pair<std::uint32_t, std::uint32_t> seedRange() {
  const char* chosen = std::getenv("QUORVEX_DIFFERENTIAL_SEEDS");
  std::uint32_t first = 1, last = 300;
  if (chosen != nullptr) {
    std::string text = chosen;
    first = static_cast<std::uint32_t>(std::stoul(before(text, "-")));
    last = static_cast<std::uint32_t>(std::stoul(after(text, "-")));
  }
  return {first, last};
}

// Mounts made here stay in this process's own view of the file systems, and
// go with it.
void keepMountsToThisProcess() {
  if (::unshare(CLONE_NEWNS) == 0)
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

TEST(Differential, TheDryRunEndsAsTheRealRunAndChangesNothing) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the tree to an account and to mount";
  keepMountsToThisProcess();
  auto [first, last] = seedRange();
  std::string pattern =
      (fs::temp_directory_path() / "quorvex-differential-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ::chmod(pattern.c_str(), 0755);
  auto started = std::chrono::steady_clock::now();
  Tally tally;
  for (std::uint32_t seed = first; seed <= last; ++seed)
    runSetup(generate(seed), pattern, &tally);
  fs::remove_all(pattern);
  auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  std::cout << "differential: seeds " << first << "-" << last << ", "
            << tally.setups << " setups run (" << tally.realSucceeded
            << " of them cleaned by the real run), " << tally.skipped
            << " skipped, " << tally.mismatches << " mismatches, in " << seconds
            << " s\n";
  for (const auto& [kind, count] : tally.kinds)
    std::cout << "  " << count << " x " << kind << "\n";
  std::cout << "the real runs' verdicts:\n";
  for (const auto& [kind, count] : tally.realVerdicts)
    std::cout << "  " << count << " x " << kind << "\n";
  if (tally.skipped > 0)
    std::cout << "  skipped: " << tally.skipNote << "\n";
  EXPECT_EQ(tally.mismatches, 0);
}

TEST(Differential, BothLogsAtOnceEndAsOneAfterTheOther) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the tree to an account and to mount";
  if (bothLogsAtOnce())
    GTEST_SKIP() << "every run here has --parallel: nothing to compare";
  keepMountsToThisProcess();
  auto [first, last] = seedRange();
  std::string pattern =
      (fs::temp_directory_path() / "quorvex-modes-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  ::chmod(pattern.c_str(), 0755);
  Tally tally;
  for (std::uint32_t seed = first; seed <= last; ++seed)
    compareModes(generate(seed), pattern, &tally);
  fs::remove_all(pattern);
  std::cout << "both logs at once: seeds " << first << "-" << last << ", "
            << tally.setups << " setups run, " << tally.skipped << " skipped, "
            << tally.mismatches << " mismatches\n";
  for (const auto& [kind, count] : tally.realVerdicts)
    std::cout << "  " << count << " x " << kind << "\n";
  EXPECT_EQ(tally.mismatches, 0);
}

}  // namespace

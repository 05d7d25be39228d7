#include "sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "capture.h"

namespace fs = std::filesystem;

namespace {

// Not what a new file gets, so that a replacement that forgets the old
// log's mode shows.
constexpr mode_t logMode = 0640;

struct Entry {
  const char* user;
  bool kept;
};

void buildLog(const std::vector<Entry>& entries, std::string* original,
              std::string* kept) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string record = transferRecord(entries[i].user, static_cast<int>(i));
    *original += record;
    if (entries[i].kept)
      *kept += record;
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sweeps make hundreds of runs, each flushing its files; on a file
// system in memory the flushes cost nothing. What reaches the disk in which
// order is read from the trace, not from the disk.
std::string memoryFileSystem() {
  return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "";
}

}  // namespace

const char* nameOf(LogState state) {
  switch (state) {
    case LogState::original:
      return "its original bytes";
    case LogState::cleaned:
      return "exactly the kept records";
    default:
      return "something else";
  }
}

SweepScenario::SweepScenario(const SweepSetup& setup)
    : tree(memoryFileSystem()), setup(setup) {
  work = tree.workDirectory;
  if (setup.workOnOtherFileSystem) {
    std::string pattern =
        (fs::temp_directory_path() / "quorvex-sweep-XXXXXX").string();
    struct stat other, logs;
    if (::mkdtemp(pattern.data()) == nullptr) {
      skipReason = "no working directory to be had in " +
                   fs::temp_directory_path().string();
      return;
    }
    work = pattern;
    ::stat(work.c_str(), &other);
    ::stat(tree.path("BBS/LOGS").c_str(), &logs);
    if (other.st_dev == logs.st_dev)
      skipReason = work + " is on the same file system as " + tree.root;
  }
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree.users({"Sysop", "Jane Doe", "Al"});
  // More kept records than one write-behind buffer holds (1736), so the
  // temporary file is written both while filtering and at the flush, after
  // the copy of the record kept before the first drop.
  std::vector<Entry> uploads;
  for (int i = 0; i < 3000; ++i) {
    static const Entry cycle[3] = {
        {"Sysop", true}, {"Gone", false}, {"jane doe", true}};
    uploads.push_back(cycle[i % 3]);
  }
  buildLog(uploads, &original[1], &kept[1]);
  if (setup.downloadHasRemovals) {
    buildLog({{"Lost", false},
              {"Sysop", true},
              {"Gone", false},
              {"AL", true},
              {"Jane Doe", true}},
             &original[2], &kept[2]);
  } else {
    buildLog({{"Sysop", true}, {"al", true}}, &original[2], &kept[2]);
  }
  reset();
}

SweepScenario::~SweepScenario() {
  if (work != tree.workDirectory) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  }
}

std::string SweepScenario::logPath(int pass) const {
  return tree.path(pass == 1 ? "BBS/LOGS/UPLOAD.DAT" : "BBS/LOGS/DOWNLOAD.DAT");
}

void SweepScenario::reset() {
  for (const std::string& name : entriesOf(work))
    fs::remove_all(work + "/" + name);
  for (const std::string& name : strangersBesideTheLogs())
    fs::remove_all(tree.path("BBS/LOGS/" + name));
  for (int pass = 1; pass <= 2; ++pass) {
    writeFile(logPath(pass), original[pass]);
    ::chmod(logPath(pass).c_str(), logMode);
  }
  if (setup.leftoverTemporaries) {
    writeFile(work + "/upload.1", "left by a killed run");
    writeFile(work + "/download.1", "left by a killed run");
  }
}

Launch SweepScenario::launch(std::vector<std::string> prefix) const {
  Launch launch;
  launch.prefix = std::move(prefix);
  launch.environment = tree.environment();
  launch.directory = work;
  return launch;
}

LogState SweepScenario::state(int pass) const {
  std::string bytes = readFile(logPath(pass));
  if (bytes == kept[pass])
    return LogState::cleaned;
  if (bytes == original[pass])
    return LogState::original;
  return LogState::other;
}

std::string SweepScenario::checkLogs(int passesCleaned,
                                     const std::string& when) const {
  std::string problems;
  for (int pass = 1; pass <= 2; ++pass) {
    LogState expected =
        pass <= passesCleaned ? LogState::cleaned : LogState::original;
    // A log with nothing to remove is both.
    if (kept[pass] == original[pass])
      expected = LogState::cleaned;
    LogState found = state(pass);
    if (found != expected)
      problems += when + ": " + logPath(pass) + " holds " + nameOf(found) +
                  ", not " + nameOf(expected) + "\n";
    struct stat info;
    if (::stat(logPath(pass).c_str(), &info) != 0 ||
        (info.st_mode & 07777) != logMode)
      problems += when + ": " + logPath(pass) + " lost its mode 0640\n";
  }
  return problems;
}

std::vector<std::string> SweepScenario::strangersBesideTheLogs() const {
  std::vector<std::string> names;
  for (const std::string& name : entriesOf(tree.path("BBS/LOGS"))) {
    if (name != "UPLOAD.DAT" && name != "DOWNLOAD.DAT")
      names.push_back(name);
  }
  return names;
}

std::string SweepScenario::checkRecovery(const std::string& when) {
  Outcome second = run(launch());
  std::string problems;
  if (second.status != 0 || !second.report.empty())
    problems += when + ", then a whole run: status " +
                std::to_string(second.status) + ", report '" + second.report +
                "'\n";
  if (second.console.find("Thank you for using") == std::string::npos)
    problems += when + ", then a whole run: no farewell line\n";
  problems += checkLogs(2, when + ", then a whole run");
  if (!entriesOf(work).empty())
    problems += when + ", then a whole run: " + entriesOf(work).front() +
                " left in the working directory\n";
  return problems;
}

std::vector<TracedCall> SweepScenario::referenceTrace() {
  reset();
  Outcome outcome;
  std::vector<TracedCall> trace = traceRun(launch(), tracedCalls, &outcome);
  EXPECT_EQ(outcome.status, 0) << outcome.console << outcome.report;
  EXPECT_EQ(checkLogs(2, "the traced run"), "");
  reset();
  return trace;
}

bool SweepScenario::ownPath(const std::string& path) const {
  return startsWith(path, tree.root + "/") || startsWith(path, work + "/") ||
         path == tree.root || path == work;
}

// Each call is put with the operation it serves: an open, a read, a write,
// the replacement and so on, the way the README's table of offsets names
// them. A directory listed to match a name in any case belongs to the
// operation that then opens, renames or erases that name.
std::vector<SweepPoint> SweepScenario::points(
    const std::vector<TracedCall>& trace) const {
  const std::string config = tree.path("BBS/CONFIG.1");
  const std::string users = tree.path("BBS/DATA/USERS.DAT");
  const std::string logs = tree.path("BBS/LOGS");
  auto isLog = [&](const std::string& p) {
    return p == logPath(1) || p == logPath(2);
  };
  auto isTemporary = [&](const std::string& p) {
    return p == work + "/upload.1" || p == work + "/download.1";
  };
  auto isSibling = [&](const std::string& p) {
    return startsWith(p, logs + "/") && endsWith(p, ".new");
  };

  // A temporary file's name is cleared (what is there inspected, locked and
  // removed) before the file is created: all that is its creation.
  std::set<std::string> created;
  auto beforeCreation = [&](const std::string& p) {
    return isTemporary(p) && created.count(p) == 0;
  };

  // The site of an operation's principal call: the open, rename or erase.
  auto principalSite = [&](const TracedCall& c) {
    if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2")
      return site::replaceLog;
    if ((c.name == "unlink" || c.name == "unlinkat") &&
        beforeCreation(c.pathArgument(0, work)))
      return site::createTemporary;
    // Before a copy beside the log, a leftover copy of the same node is
    // removed: that is part of the replacement.
    if (c.name == "unlink" || c.name == "unlinkat")
      return isSibling(c.pathArgument(0, work)) ? site::replaceLog
                                                : site::eraseTemporary;
    const std::string& p = c.openedPath;
    if (p == config)
      return site::nodeConfigMessage;
    if (p == users)
      return site::openUsers;
    // The replacement opens the old log once more, only to read: so that
    // its space is given back later, off the run's way.
    if (isLog(p))
      return c.opensForWriting() ? site::openLog : site::replaceLog;
    if (isTemporary(p))
      return c.opensForWriting() || beforeCreation(p) ? site::createTemporary
                                                      : site::replaceLog;
    if (isSibling(p))
      return site::replaceLog;
    if (p == logs)
      return site::flushLogDirectory;
    return site::ignored;
  };
  auto isPrincipal = [&](const TracedCall& c) {
    bool ownOpen =
        c.isOpen() && !c.isDirectoryLookup() && ownPath(c.openedPath);
    return ownOpen || c.name == "rename" || c.name == "renameat" ||
           c.name == "renameat2" || c.name == "unlink" || c.name == "unlinkat";
  };

  // Records reach a temporary file in write-outs, one each time its record
  // buffer is emptied: first, once, the log's leading records that were
  // kept before the first drop (copied within the system, or read and
  // written by the program where the system cannot copy), then the buffer.
  // The call on the file after a write-out tells who emptied the buffer: a
  // flush to the disk, the close, or else a record that did not fit.
  auto destinationOf = [](const TracedCall& c) {
    if (c.name == "copy_file_range" && c.arguments.size() > 2)
      return decoratedPath(c.arguments[2]);
    return c.name == "pwrite64" ? c.fdPath : std::string();
  };
  std::map<std::size_t, int> writeOutSite;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    std::string target = destinationOf(trace[i]);
    if (!isTemporary(target))
      continue;
    std::vector<std::size_t> members = {i};
    std::size_t j = i + 1;
    if (trace[i].name == "copy_file_range") {
      bool throughProgram = trace[i].result < 0;
      for (;;) {
        if (j < trace.size() && trace[j].name == "copy_file_range" &&
            destinationOf(trace[j]) == target) {
          throughProgram |= trace[j].result < 0;
          members.push_back(j++);
        } else if (throughProgram && j + 1 < trace.size() &&
                   trace[j].name == "pread64" &&
                   trace[j + 1].name == "pwrite64" &&
                   trace[j + 1].fdPath == target) {
          members.push_back(j++);
          members.push_back(j++);
        } else {
          break;
        }
      }
      if (j < trace.size() && trace[j].name == "pwrite64" &&
          trace[j].fdPath == target)
        members.push_back(j++);  // the buffer, in the same write-out
    }
    std::size_t next = j;
    while (next < trace.size() && destinationOf(trace[next]) != target &&
           !(trace[next].fdPath == target &&
             (trace[next].name == "fsync" || trace[next].name == "close")))
      ++next;
    const std::string following = next < trace.size() ? trace[next].name : "";
    int site = following == "fsync"   ? site::flushTemporary
               : following == "close" ? site::closeTemporary
                                      : site::writeTemporary;
    for (std::size_t member : members)
      writeOutSite[member] = site;
    i = j - 1;
  }

  // The run's own file and the log hold a lock, through a descriptor of its
  // own, from their open to the end of the pass.
  auto lockSite = [&](const std::string& p) {
    return isLog(p)         ? site::openLog
           : isTemporary(p) ? site::createTemporary
                            : site::replaceLog;
  };
  std::map<long, const TracedCall*> openedBy;  // descriptor -> its open
  std::map<long, bool> holdsLock;
  bool renamed = false;
  std::vector<SweepPoint> points;
  int pass = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const TracedCall& c = trace[i];
    // The thread that gives back a replaced log's space only closes it; its
    // close is tried with the main thread's first (harmless, as ignored).
    if (!c.fromMainThread)
      continue;
    if (c.isOpen() && c.result >= 0) {
      openedBy[c.result] = &c;
      holdsLock[c.result] = false;
    }
    if (c.name == "fcntl" && c.result >= 0 && c.arguments.size() > 1 &&
        startsWith(c.arguments[1], "F_DUPFD"))
      holdsLock[c.result] = true;
    if (c.isOpen() && isLog(c.openedPath))
      pass = c.openedPath == logPath(1) ? 1 : 2;

    SweepPoint point;
    point.call = c;
    point.index = i;
    const std::string& fd = c.fdPath;
    const std::vector<std::string> allErrors = {"ENOSPC", "EDQUOT", "EIO",
                                                "EACCES", "EPERM",  "EROFS"};
    const std::vector<std::string> nameErrors = {"EACCES", "EPERM", "EROFS",
                                                 "EIO"};
    bool lookup =
        c.isDirectoryLookup() || (c.name == "getdents64" && ownPath(fd));
    if (lookup) {
      if (c.isOpen() && !ownPath(c.openedPath))
        continue;
      // Its operation is the next principal call. A listing that is refused
      // is answered by the name as built, so only real failures count.
      std::size_t next = i + 1;
      while (next < trace.size() && !isPrincipal(trace[next]))
        ++next;
      if (next == trace.size())
        continue;
      point.site = principalSite(trace[next]);
      point.errors = c.isOpen() ? std::vector<std::string>{"EMFILE", "EIO"}
                                : std::vector<std::string>{"EIO"};
      if (trace[next].isOpen() && isLog(trace[next].openedPath))
        pass = trace[next].openedPath == logPath(1) ? 1 : 2;
    } else if (c.isOpen()) {
      if (!ownPath(c.openedPath))
        continue;
      point.site = principalSite(c);
      point.changesFiles = c.opensForWriting();
      point.errors = {"EMFILE", "EACCES", "EPERM", "EROFS", "EIO"};
      // Without that descriptor the rename frees the old log itself.
      if (isLog(c.openedPath) && !c.opensForWriting())
        point.site = site::ignored;
    } else if (c.name == "rename" || c.name == "renameat" ||
               c.name == "renameat2" || c.name == "unlink" ||
               c.name == "unlinkat") {
      if (!ownPath(c.pathArgument(0, work)))
        continue;
      point.site = principalSite(c);
      point.changesFiles = true;
      point.errors = nameErrors;
    } else if (writeOutSite.count(i)) {
      point.site = writeOutSite[i];
      bool writes = c.name != "pread64";
      point.writesData = writes;
      point.changesFiles = writes;
      point.errors = writes ? allErrors : std::vector<std::string>{"EIO"};
    } else if (c.name == "fcntl" && ownPath(fd) && c.arguments.size() > 1 &&
               startsWith(c.arguments[1], "F_DUPFD")) {
      point.site = lockSite(fd);
      point.errors = {"EMFILE"};
    } else if (c.name == "flock" && ownPath(fd)) {
      point.site = lockSite(fd);
      point.errors = {"EAGAIN", "ENOLCK"};
    } else if (c.name == "close" && ownPath(fd) &&
               holdsLock[std::strtol(c.arguments[0].c_str(), nullptr, 10)]) {
      // Releasing a lock cannot lose a record.
      point.site = site::ignored;
      point.errors = {"EIO"};
    } else if (c.name == "sync_file_range" && ownPath(fd)) {
      // Only a hint to start writing to the disk early.
      point.errors = {"EIO"};
      point.site = site::ignored;
    } else if (ownPath(fd)) {
      auto opened =
          openedBy.find(std::strtol(c.arguments[0].c_str(), nullptr, 10));
      bool writable =
          opened != openedBy.end() && opened->second->opensForWriting();
      if (c.name == "pread64" || c.name == "read") {
        point.site = fd == config  ? site::readNodeConfig
                     : fd == users ? site::readUser
                     : isLog(fd)   ? site::readLog
                                   : site::replaceLog;  // copying the temporary
        point.errors = {"EIO"};
      } else if (c.name == "pwrite64" || c.name == "write") {
        // Only the copy beside a log that is on another file system is
        // written here; a temporary file's writes are write-outs.
        point.writesData = true;
        point.changesFiles = true;
        point.errors = allErrors;
        point.site = site::replaceLog;
      } else if (c.name == "fsync" || c.name == "fdatasync") {
        point.writesData = true;
        point.changesFiles = true;
        point.errors = allErrors;
        point.site = isTemporary(fd) ? site::flushTemporary
                     : fd == logs    ? site::flushLogDirectory
                                     : site::replaceLog;
      } else if (c.name == "ftruncate") {
        point.changesFiles = true;
        point.errors = nameErrors;
        point.site = site::createTemporary;
      } else if (c.name == "fchown") {
        // Owner and group are kept where the run may set them.
        point.changesFiles = true;
        point.errors = {"EPERM", "EIO"};
        point.site = site::ignored;
      } else if (c.name == "fchmod") {
        point.changesFiles = true;
        point.errors = {"EPERM", "EIO"};
        point.site = site::replaceLog;
      } else if (c.name == "close") {
        // Nothing can be lost through a descriptor that only read.
        point.writesData = true;
        point.errors = {"EIO"};
        point.site = !writable         ? site::ignored
                     : fd == config    ? site::closeNodeConfig
                     : fd == users     ? site::closeUsers
                     : isLog(fd)       ? site::closeLog
                     : isTemporary(fd) ? site::closeTemporary
                                       : site::replaceLog;
      } else {
        continue;
      }
    } else {
      continue;
    }
    point.pass = pass;
    point.retriedWhenFull = c.name == "pwrite64" && renamed;
    if (c.name == "rename" || c.name == "renameat" || c.name == "renameat2")
      renamed = true;
    points.push_back(point);
    if (c.isOpen() && c.opensForWriting() && c.result >= 0)
      created.insert(c.openedPath);
  }
  return points;
}

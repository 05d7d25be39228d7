#include "sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "capture.h"

namespace fs = std::filesystem;

namespace {

// Not what a new file gets, so that a replacement that forgets the old
// log's mode shows.
constexpr mode_t logMode = 0640;

bool startsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares as unequal; position 0 is valid even in an empty text,
  // so nothing throws.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The sweeps make hundreds of runs, each flushing its files; on a file
// system in memory the flushes cost nothing. What reaches the disk in which
// order is read from the trace, not from the disk.
std::string memoryFileSystem() {
  return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "";
}

// The names of a log's generations beside it: UPLOAD.BAK, UPLOAD.BK1...
std::string generationName(int pass, int generation) {
  std::string base = pass == 1 ? "BBS/LOGS/UPLOAD." : "BBS/LOGS/DOWNLOAD.";
  return base + (generation == 0 ? "BAK" : "BK" + std::to_string(generation));
}

bool isGenerationName(const std::string& name) {
  for (int pass = 1; pass <= 2; ++pass) {
    for (int generation = 0; generation < 9; ++generation) {
      if ("BBS/LOGS/" + name == generationName(pass, generation))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string earlierGeneration(int age) {
  return "earlier generation " + std::to_string(age);
}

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
    : tree(memoryFileSystem()),
      setup(setup),
      logs(sweepLogs(setup.downloadHasRemovals)) {
  work = tree.workDirectory;
  if (setup.workOnOtherFileSystem) {
    std::string pattern =
        (fs::temp_directory_path() / "quorvex-sweep-XXXXXX").string();
    // This logs is the stat of the logs' directory and hides the member of that name.
    struct stat other, logs;
    if (::mkdtemp(pattern.data()) == nullptr) {
      skipReason = "no working directory to be had in " +
                   fs::temp_directory_path().string();
      // The tree has no settings or logs yet at this point, so skipReason must be looked at before
      // anything is run.
      return;
    }
    work = pattern;
    ::stat(work.c_str(), &other);
    ::stat(tree.path("BBS/LOGS").c_str(), &logs);
    // A rename cannot cross devices, so only differing device numbers force the copy. The
    // directory exists by now and work names it, so the destructor still removes it.
    if (other.st_dev == logs.st_dev)
      skipReason = work + " is on the same file system as " + tree.root;
  }
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree.users({"Sysop", "Jane Doe", "Al"});
  reset();
}

SweepScenario::~SweepScenario() {
  if (work != tree.workDirectory) {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program from a destructor.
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
  for (const std::string& name : entriesOf(tree.path("BBS/LOGS"))) {
    if (name != "UPLOAD.DAT" && name != "DOWNLOAD.DAT")
      fs::remove_all(tree.path("BBS/LOGS/" + name));
  }
  for (int pass = 1; pass <= 2; ++pass) {
    writeFile(logPath(pass), logs.original[pass]);
    ::chmod(logPath(pass).c_str(), logMode);
  }
  for (int pass = 1; pass <= 2; ++pass) {
    for (int generation = 0; generation < setup.generations; ++generation)
      writeFile(tree.path(generationName(pass, generation)),
                earlierGeneration(generation + 1));
  }
  if (setup.earlierBackups) {
    writeFile(tree.path("BBS/LOGS/UPLOAD.BAK"), earlierBackup);
    writeFile(tree.path("BBS/LOGS/DOWNLOAD.BAK"), earlierBackup);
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
  if (setup.withBackup)
    launch.arguments = {"--backup", "1"};
  if (setup.generations > 1)
    launch.arguments = {"--backup=" + std::to_string(setup.generations), "1"};
  return launch;
}

std::string SweepScenario::checkGenerations(const std::string& when,
                                            bool recovered) const {
  std::string problems;
  if (setup.generations < 2)
    return problems;  // checkBackups
  for (int pass = 1; pass <= 2; ++pass) {
    // The age of what each name holds: 0 the log as the run read it.
    std::vector<int> ages;
    for (int generation = 0; generation < 9; ++generation) {
      std::string name = tree.path(generationName(pass, generation));
      if (!fs::exists(name))
        continue;
      std::string bytes = readFile(name);
      int age = -1;
      for (int earlier = 1; earlier <= setup.generations; ++earlier) {
        if (bytes == earlierGeneration(earlier))
          age = earlier;
      }
      if (bytes == logs.original[pass])
        age = 0;
      if (age < 0 || (recovered && age != generation))
        problems += when + ": " + name + " is not the generation it must be\n";
      if (!ages.empty() && age <= ages.back())
        problems += when + ": " + name + " is out of order\n";
      ages.push_back(age);
    }
    for (int age = 1; age < setup.generations; ++age) {
      if (std::find(ages.begin(), ages.end(), age) == ages.end())
        problems += when + ": " + earlierGeneration(age) + " of pass " +
                    std::to_string(pass) + " is gone\n";
    }
    if (recovered && ages.size() != static_cast<std::size_t>(setup.generations))
      problems += when + ": " + std::to_string(ages.size()) +
                  " generations beside the log of pass " +
                  std::to_string(pass) + "\n";
  }
  return problems;
}

std::string SweepScenario::checkBackups(const std::string& when) const {
  std::string problems;
  if (setup.generations > 1)
    return problems;  // checkGenerations
  for (int pass = 1; pass <= 2; ++pass) {
    std::string backup =
        tree.path(pass == 1 ? "BBS/LOGS/UPLOAD.BAK" : "BBS/LOGS/DOWNLOAD.BAK");
    if (fs::exists(backup) && readFile(backup) != logs.original[pass] &&
        !(setup.earlierBackups && readFile(backup) == earlierBackup))
      problems += when + ": " + backup + " is not the whole earlier log\n";
    if (setup.earlierBackups && !fs::exists(backup))
      problems += when + ": " + backup + " is gone\n";
  }
  return problems;
}

LogState SweepScenario::state(int pass) const {
  std::string bytes = readFile(logPath(pass));
  // Tested first, so a log whose kept and original bytes are equal counts as cleaned; checkLogs()
  // expects the same.
  if (bytes == logs.kept[pass])
    return LogState::cleaned;
  if (bytes == logs.original[pass])
    return LogState::original;
  return LogState::other;
}

std::string SweepScenario::checkLogs(int passesCleaned,
                                     const std::string& when) const {
  std::string problems;
  for (int pass = 1; pass <= 2; ++pass) {
    // With passesCleaned 1, the upload log must be cleaned and the download log original; with 0
    // both must be original.
    LogState expected =
        pass <= passesCleaned ? LogState::cleaned : LogState::original;
    // A log with nothing to remove is both.
    if (logs.kept[pass] == logs.original[pass])
      expected = LogState::cleaned;
    LogState found = state(pass);
    if (found != expected)
      problems += when + ": " + logPath(pass) + " holds " + nameOf(found) +
                  ", not " + nameOf(expected) + "\n";
    // The mask drops the file type: a regular file's 0100640 becomes 0640. A log that cannot be
    // examined is reported in the same words.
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
    if (name != "UPLOAD.DAT" && name != "DOWNLOAD.DAT" &&
        !isGenerationName(name))
      names.push_back(name);
  }
  return names;
}

std::string SweepScenario::checkRecovery(const std::string& when) {
  Outcome second = run(launch());
  std::string problems;
  if (second.status != 0 || !second.report.empty())
    problems += when + ", then a whole run: status " +
                std::to_string(second.status) + " (signal " +
                std::to_string(second.signal) + "), report '" + second.report +
                "', console '" + second.console.substr(0, 2000) + "'\n";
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
  // Hands the caller a fresh tree, since the traced run has cleaned the logs.
  reset();
  return trace;
}

int SweepScenario::passesCleanedFound() const {
  if (state(1) != LogState::cleaned)
    return 0;
  return state(2) == LogState::cleaned ? 2 : 1;
}

bool SweepScenario::ownPath(const std::string& path) const {
  // The slash keeps neighbours out: with root /tmp/a, the path /tmp/ab/x does not match. The
  // working directory is tested separately because it may lie outside the tree.
  return startsWith(path, tree.root + "/") || startsWith(path, work + "/") ||
         path == tree.root || path == work;
}

std::vector<std::size_t> SweepScenario::fileChangingCalls(
    const std::vector<TracedCall>& trace) const {
  static const char* const changing[] = {
      "write", "pwrite64",  "pwritev",   "writev", "copy_file_range",
      "fsync", "fdatasync", "ftruncate", "fchown", "fchmod"};
  std::vector<std::size_t> calls;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const TracedCall& c = trace[i];
    if (!c.fromMainThread && !bothLogsAtOnce())
      continue;
    bool changes = false;
    if (c.isOpen())
      changes = c.opensForWriting() && !c.isDirectoryLookup() &&
                ownPath(c.openedPath);
    else if (c.isRename() || c.name == "unlink" || c.name == "unlinkat" ||
             c.name == "mkdir" || c.name == "mkdirat" || c.name == "rmdir")
      changes = ownPath(c.namedPath(0, work));
    else if (c.name == "link" || c.name == "linkat")  // the new name
      changes = ownPath(c.namedPath(1, work));
    else
      changes = std::find(std::begin(changing), std::end(changing), c.name) !=
                    std::end(changing) &&
                ownPath(c.fdPath);
    if (changes)
      calls.push_back(i);
  }
  return calls;
}

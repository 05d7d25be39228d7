// Whole runs on the fake host, inside this process, broken one fault at a
// time: every call to the host that can fail, with each code that call can
// meet, and every request for memory. After each the run has stopped with
// a status and at an offset that the tables below give for that call, the
// file it works on and the stage of its pass (or has completed, where the
// program ignores the failure by design), no record is lost, nothing the
// run opened for itself is left open, and a second run completes the
// cleaning. The tables say what must happen; they are not worked out from
// the run's own order of checks.
//
// Being the portable code over a fake host, the sweep runs the same on every
// host the program is built for; what only a real kernel can tell (the
// errors it reports for real files, the order in which the disk gets the
// writes, a kill) is the strace tests' part (tests/reliability).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/run_stop.h"
#include "fake_host.h"
#include "fixture_bytes.h"
#include "report_sites.h"
#include "run/run.h"

using namespace quorvex;

// Not offsets: a failure the run ignores by design, so that it completes;
// the node configuration, whose open failure shows a message and ends with
// 100.
namespace site {
constexpr int ignored = 0;
constexpr int nodeConfigMessage = -1;
}  // namespace site

namespace {

// The codes each call can meet on the hosts (POSIX errors and Windows
// errors mapped as HOST.md says), and the calls the program cannot see fail.
struct CallCodes {
  const char* function;
  std::vector<int> codes;
};

const CallCodes callCodes[] = {
    // Opens: missing file or directory, no handle left, access denied or
    // read-only, another program's share mode (Windows), a read-only
    // volume, any other failure.
    {"openExisting", {2, 3, 4, 5, 32, 150, 162}},
    {"openToInspect", {2, 3, 4, 5, 32, 150, 162}},
    // A creation also finds something at the name (80).
    {"createExclusive", {3, 4, 5, 32, 80, 150, 162}},
    {"inspectName", {2, 3, 4, 5, 162}},
    {"stampOfName", {2, 3, 4, 5, 162}},
    {"stampOfFile", {5, 162}},
    {"finalNameOf", {2, 3, 4, 5, 162}},
    {"lockFile", {4, 32, 162}},
    {"readAt", {5, 162}},
    // Writes, and what makes them durable, also meet a full disk (101).
    {"writeAt", {5, 101, 150, 162}},
    {"copyStart", {5, 101, 150, 162}},
    {"syncFile", {101, 150, 162}},
    {"closeFile", {101, 162}},
    {"removeName", {2, 3, 5, 32, 150, 162}},
    {"copyAttributes", {5, 150, 162}},
    // 17: the two names are not on one volume (one device mounted twice).
    {"renameOver", {2, 3, 5, 17, 32, 150, 162}},
    {"linkFile", {2, 3, 5, 80, 150, 162}},
    {"checkMayCreate", {3, 5, 150}},
    // The run's private directory beside a log, and the exchange of names
    // (1: the system does not offer it).
    {"makePrivateDirectory", {3, 5, 80, 150, 162}},
    {"inspectPrivateDirectory", {2, 3, 5, 162}},
    {"removeDirectory", {2, 3, 5, 150, 162}},
    {"namesStartingWith", {2, 3, 4, 5, 162}},
    {"exchangeNames", {1, 2, 3, 5, 17, 32, 150, 162}},
    {"renameWithoutReplacing", {1, 2, 3, 5, 17, 80, 150, 162}},
    {"removeReplacedName", {2, 3, 5, 150, 162}},
    {"checkMayRemove", {5}},
    {"checkMayCopyAttributes", {5}},
    {"checkMayReplace", {2, 3, 5, 162}},
    {"syncDirectoryOf", {150, 162}},
    // Ignored by design: a lock goes with its handle however the close
    // ends, writing back early is a hint, and console output never fails
    // the run.
    {"releaseLock", {162}},
    {"startWriteBack", {162}},
    {"writeConsole", {162}},
    {"writeStandardOutput", {162}},
};

const std::vector<int>& codesOf(const std::string& function) {
  for (const CallCodes& entry : callCodes) {
    if (function == entry.function)
      return entry.codes;
  }
  ADD_FAILURE() << function << ": no codes in the table";
  static const std::vector<int> none;
  return none;
}

struct Layout {
  const char* label;
  bool workOnAnotherVolume;  // the cleaned log is then copied beside it
  bool downloadHasRemovals;
  bool leftoverTemporaryFiles;  // a stopped run's, at the run's names
  // An option of the run: a removal limit reads each log once more, to
  // count, before the temporary file is made.
  const char* option = nullptr;
  // Run with --backup over an earlier backup of each log.
  bool earlierBackups = false;
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.label;
}

const Layout layouts[] = {
    {"BothLogsLoseRecords", false, true, false},
    {"NothingToRemoveFromDownload", false, false, false},
    {"LeftoverTemporaryFiles", false, true, true},
    {"WorkOnAnotherVolume", true, true, false},
    {"RemovalLimitCounted", false, true, true, "--max-remove=100%"},
    {"WithEarlierBackups", false, true, false, nullptr, true},
};

const std::string backupPaths[3] = {"", "/bbs/BBS/LOGS/UPLOAD.BAK",
                                    "/bbs/BBS/LOGS/DOWNLOAD.BAK"};
const char* const earlierBackup = "an earlier backup";

// The command line of the runs of the layout in hand.
std::vector<std::string> commandLine = {"1"};

const char* const configPath = "/bbs/BBS/CONFIG.1";
const char* const usersPath = "/bbs/BBS/DATA/USERS.DAT";
const char* const logsPath = "/bbs/BBS/LOGS";
const std::string logPaths[3] = {"", "/bbs/BBS/LOGS/UPLOAD.DAT",
                                 "/bbs/BBS/LOGS/DOWNLOAD.DAT"};
// Not what a new file gets, so that a log that loses its mode shows.
constexpr unsigned logMode = 0640;

// What a file is to the run; `any` matches every file in the tables below.
// The run's private directory beside a log (`staging`) holds the cleaned
// file (`beside`) and the old log's further name (`stagedBackup`).
enum class Role {
  other,
  config,
  users,
  log,
  backup,
  logsDirectory,
  temporary,
  staging,
  beside,
  stagedBackup,
  any
};

const char* const logNames[3] = {"", "UPLOAD.DAT", "DOWNLOAD.DAT"};

struct Place {
  Role role = Role::other;
  int pass = 0;  // 1 the upload log's, 2 the download log's
};

// The BBS of a layout on the fake host, made afresh before each run.
class Machine {
 public:
  explicit Machine(const Layout& layout)
      : layout(layout), logs(sweepLogs(layout.downloadHasRemovals)) {
    work = layout.workOnAnotherVolume ? "/other/node1" : "/bbs/node1";
    temporary[1] = work + "/upload.1";
    temporary[2] = work + "/download.1";
  }

  void build() const {
    fakeHost.reset();
    fakeHost.writeFile(configPath,
                       nodeConfigRecord("C:\\BBS\\DATA", "C:\\BBS\\LOGS"));
    fakeHost.writeFile(usersPath, userRecord("Sysop") + userRecord("Jane Doe") +
                                      userRecord("Al"));
    for (int pass = 1; pass <= 2; ++pass)
      fakeHost.writeFile(logPaths[pass], logs.original[pass], logMode);
    if (layout.workOnAnotherVolume)
      fakeHost.makeVolume("/other");
    fakeHost.setWorkingDirectory(work);
    if (layout.leftoverTemporaryFiles) {
      fakeHost.writeFile(temporary[1], logs.original[1].substr(0, 1000), 0600);
      fakeHost.writeFile(temporary[2], "partial", 0600);
    }
    for (int pass = 1; pass <= 2 && layout.earlierBackups; ++pass)
      fakeHost.writeFile(backupPaths[pass], earlierBackup, logMode);
    commandLine = {"1"};
    if (layout.earlierBackups)
      commandLine.insert(commandLine.begin(), "--backup");
    if (layout.option != nullptr)
      commandLine.insert(commandLine.begin(), layout.option);
    fakeHost.setEnvironment({"SYSTEM=C:\\BBS", "QUORVEX_DRIVE_C=/bbs"});
  }

  Place placeOf(const std::string& path) const {
    if (path == configPath)
      return {Role::config, 0};
    if (path == usersPath)
      return {Role::users, 0};
    if (path == logsPath)
      return {Role::logsDirectory, 0};
    for (int pass = 1; pass <= 2; ++pass) {
      if (path == logPaths[pass])
        return {Role::log, pass};
      if (path == backupPaths[pass])
        return {Role::backup, pass};
      if (path == temporary[pass])
        return {Role::temporary, pass};
      std::string staging = std::string(logsPath) + "/." + logNames[pass] + ".";
      if (path.rfind(staging, 0) != 0)
        continue;
      std::size_t slash = path.find('/', staging.size());
      if (slash == std::string::npos)
        return {Role::staging, pass};
      std::string entry = path.substr(slash + 1);
      return {entry == "log"      ? Role::beside
              : entry == "backup" ? Role::stagedBackup
                                  : Role::other,
              pass};
    }
    return {};
  }

  // Problems with the logs when the first `passesCleaned` of them must
  // hold exactly the kept records and the others their original bytes,
  // all with their mode; empty when none.
  std::string checkLogs(int passesCleaned) const {
    std::string problems;
    for (int pass = 1; pass <= 2; ++pass) {
      const std::string& expected =
          pass <= passesCleaned ? logs.kept[pass] : logs.original[pass];
      std::string found = fakeHost.readFile(logPaths[pass]);
      if (found != expected)
        problems += logPaths[pass] + " holds " +
                    (found == logs.kept[pass]       ? "the kept records"
                     : found == logs.original[pass] ? "its original bytes"
                                                    : "something else") +
                    "\n";
      if (fakeHost.modeOf(logPaths[pass]) != logMode)
        problems += logPaths[pass] + " lost its mode\n";
      // The earlier backup, or the whole old log in its place.
      if (layout.earlierBackups &&
          (!fakeHost.exists(backupPaths[pass]) ||
           (fakeHost.readFile(backupPaths[pass]) != earlierBackup &&
            fakeHost.readFile(backupPaths[pass]) != logs.original[pass])))
        problems += backupPaths[pass] + " is no whole backup\n";
    }
    return problems;
  }

  // A copy beside a log that did not take its place is removed by the run
  // that made it, whatever stopped it.
  std::string checkNothingBesideTheLogs() const {
    std::string problems;
    for (const std::string& name : fakeHost.entriesOf(logsPath)) {
      bool backup = name == "UPLOAD.BAK" || name == "DOWNLOAD.BAK";
      if (name != "UPLOAD.DAT" && name != "DOWNLOAD.DAT" &&
          !(backup && layout.earlierBackups))
        problems += name + " left beside the logs\n";
    }
    return problems;
  }

  std::string checkNothingLeftBehind() const {
    std::string problems = checkNothingBesideTheLogs();
    for (const std::string& name : fakeHost.entriesOf(work))
      problems += name + " left in the working directory\n";
    for (const LeftOpen& open : fakeHost.leftOpen)
      problems += open.path + " left open (" + open.kind + ")\n";
    return problems;
  }

  Layout layout;
  std::string work;
  std::string temporary[3];
  SweepLogs logs;
};

int runOnce() {
  return fakeHost.runProcess(commandLine, [] {
    startUp();
    runCleaning();
  });
}

bool completed(int status) {
  return status == 0 && fakeHost.standardOutput.empty();
}

bool saidFarewell() {
  return fakeHost.console.find("Thank you for using") != std::string::npos;
}

// The run that the sweeps break, made once without a fault.
struct Reference {
  std::vector<HostCall> calls;
  std::vector<ProgramAllocation> allocations;
};

Reference referenceRun(const Machine& machine) {
  machine.build();
  int status = runOnce();
  EXPECT_TRUE(completed(status)) << status << fakeHost.standardOutput;
  EXPECT_EQ(machine.checkLogs(2), "");
  EXPECT_EQ(machine.checkNothingLeftBehind(), "");
  return {fakeHost.calls, fakeHost.allocations};
}

// A log is cleaned once its rename was made, or once the exchange with it
// stands: until the log's directory is to be flushed, a failure exchanges
// the two back. The logs' states after a stop at call `failed` (counted
// from 0) are those of the calls before it.
int passesCleanedBefore(const Machine& machine,
                        const std::vector<HostCall>& calls,
                        std::size_t failed) {
  int passes = 0;
  for (std::size_t i = 0; i < failed && i < calls.size(); ++i) {
    const HostCall& c = calls[i];
    if (c.function == "renameOver" && c.result == 0 &&
        machine.placeOf(c.otherPath).role == Role::log)
      passes = machine.placeOf(c.otherPath).pass;
  }
  for (std::size_t i = 0; i <= failed && i < calls.size(); ++i) {
    const HostCall& c = calls[i];
    if (c.function == "syncDirectoryOf" &&
        machine.placeOf(c.path).role == Role::log)
      passes = std::max(passes, machine.placeOf(c.path).pass);
  }
  // A log with nothing to remove is never replaced, and is as cleaned.
  if (passes == 1 && machine.logs.kept[2] == machine.logs.original[2])
    passes = 2;
  return passes;
}

// The stages of a pass, as the reference run's trace marks them: it opens
// its log and makes its own file, reads the log from its first read on, and
// once its own file is closed puts that in the log's place. From another
// volume the cleaned records are copied into a file beside the log first.
enum class Stage { any, opening, cleaning, replacing };

struct PassStages {
  std::size_t cleaningFrom[3] = {0, SIZE_MAX, SIZE_MAX};
  std::size_t temporaryClosed[3] = {0, SIZE_MAX, SIZE_MAX};
  std::size_t copiedBeside[3] = {0, SIZE_MAX, SIZE_MAX};
};

// The cleaning begins once the temporary file is made, locked and found
// at its name: a removal limit reads the log before, to count, and the
// filter may then find every record of a small log still in the buffer.
bool confirmsTemporary(const HostCall& call) {
  return (call.function == "inspectName" && call.handleKind.empty()) ||
         (call.function == "stampOfFile" && call.handleKind == "lock");
}

PassStages passStagesOf(const Machine& machine,
                        const std::vector<HostCall>& calls) {
  PassStages stages;
  bool temporaryLocked[3] = {};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Place place = machine.placeOf(calls[i].path);
    bool onTemporary = place.role == Role::temporary;
    if (onTemporary && calls[i].function == "lockFile" &&
        calls[i].handleKind == "file")
      temporaryLocked[place.pass] = true;
    else if (temporaryLocked[place.pass] &&
             !(onTemporary && confirmsTemporary(calls[i])))
      stages.cleaningFrom[place.pass] =
          std::min(stages.cleaningFrom[place.pass], i);
    if (place.role == Role::temporary && calls[i].function == "closeFile" &&
        calls[i].handleKind == "file")
      stages.temporaryClosed[place.pass] =
          std::min(stages.temporaryClosed[place.pass], i);
    if (calls[i].function == "copyStart" &&
        machine.placeOf(calls[i].otherPath).role == Role::beside)
      stages.copiedBeside[place.pass] =
          std::min(stages.copiedBeside[place.pass], i);
  }
  return stages;
}

Stage stageOf(const PassStages& stages, int pass, std::size_t i) {
  if (pass == 0)
    return Stage::any;
  if (i < stages.cleaningFrom[pass])
    return Stage::opening;
  return i <= stages.temporaryClosed[pass] ? Stage::cleaning : Stage::replacing;
}

// Where a failed call must stop the run: the offsets its report may give
// (site::ignored alone: the run completes), by the call, what its handle is
// ("" a name, "*" any), the file it works on and the stage of its pass.
struct Outcome {
  const char* function;
  const char* handleKind;
  Role role;
  Stage stage;
  std::vector<int> sites;
  // Before the cleaned records are copied into it, a copy beside the log
  // that the run made but has not confirmed as its own may be a name
  // another run made in the meantime: it is left for the next run.
  bool mayLeaveCopyBeside = false;
  // Once the cleaned log took the old one's place, the old log stays in the
  // run's private directory until the log's directory is flushed: a stop
  // or an ignored failure from there on leaves it for the next run.
  bool leavesPrivateDirectory = false;
};

const Outcome outcomes[] = {
    // Failures the program cannot see, and the close of a handle that only
    // looked at a name, which cannot lose a record.
    {"writeConsole", "*", Role::any, Stage::any, {site::ignored}},
    {"writeStandardOutput", "*", Role::any, Stage::any, {site::ignored}},
    {"releaseLock", "*", Role::any, Stage::any, {site::ignored}},
    {"startWriteBack", "*", Role::any, Stage::any, {site::ignored}},
    {"closeFile", "probe", Role::any, Stage::any, {site::ignored}},

    {"openExisting",
     "file",
     Role::config,
     Stage::any,
     {site::nodeConfigMessage}},
    {"readAt", "file", Role::config, Stage::any, {site::readNodeConfig}},
    {"closeFile", "file", Role::config, Stage::any, {site::closeNodeConfig}},

    {"openExisting", "file", Role::users, Stage::any, {site::openUsers}},
    {"readAt", "file", Role::users, Stage::any, {site::readUser}},
    // The file is confirmed unchanged after its last record is read.
    {"stampOfFile", "file", Role::users, Stage::any, {site::readUser}},
    {"closeFile", "file", Role::users, Stage::any, {site::closeUsers}},

    {"openExisting", "file", Role::log, Stage::opening, {site::openLog}},
    {"lockFile", "file", Role::log, Stage::opening, {site::openLog}},
    {"readAt", "file", Role::log, Stage::cleaning, {site::readLog}},
    // A removal limit's count, before the temporary file is made.
    {"readAt", "file", Role::log, Stage::opening, {site::readLog}},
    // The records kept before the first drop are copied when the record
    // buffer is written out: when it is full, at its flush, or when the log
    // the copy reads is closed.
    {"copyStart",
     "file",
     Role::log,
     Stage::cleaning,
     {site::writeTemporary, site::flushTemporary, site::closeLog}},
    {"closeFile", "file", Role::log, Stage::cleaning, {site::closeLog}},
    {"finalNameOf", "", Role::log, Stage::replacing, {site::replaceLog}},
    {"inspectName", "", Role::log, Stage::replacing, {site::replaceLog}},
    {"stampOfFile", "lock", Role::log, Stage::replacing, {site::replaceLog}},
    {"checkMayCopyAttributes",
     "lock",
     Role::log,
     Stage::replacing,
     {site::replaceLog}},
    {"checkMayReplace", "", Role::log, Stage::replacing, {site::replaceLog}},
    {"copyAttributes", "lock", Role::log, Stage::replacing, {site::replaceLog}},
    {"syncDirectoryOf",
     "",
     Role::log,
     Stage::replacing,
     {site::flushLogDirectory},
     false,
     true},
    // What a stopped run left beside the log is looked for before anything
    // is staged, and in a pass that removes nothing all the same.
    {"namesStartingWith",
     "",
     Role::logsDirectory,
     Stage::any,
     {site::replaceLog}},

    // Whatever is at the run's own name is looked at, cleared and replaced
    // by a new file that the run locks.
    {"inspectName",
     "",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"openToInspect",
     "probe",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"stampOfFile",
     "probe",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"lockFile",
     "probe",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"removeName",
     "",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"createExclusive",
     "file",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"lockFile",
     "file",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    {"stampOfFile",
     "lock",
     Role::temporary,
     Stage::opening,
     {site::createTemporary}},
    // The record buffer is written out when it is full and at its flush.
    {"writeAt",
     "file",
     Role::temporary,
     Stage::cleaning,
     {site::writeTemporary, site::flushTemporary}},
    {"syncFile",
     "file",
     Role::temporary,
     Stage::cleaning,
     {site::flushTemporary}},
    {"closeFile",
     "file",
     Role::temporary,
     Stage::cleaning,
     {site::closeTemporary}},
    // A pass that removed nothing erases its file instead of replacing.
    {"stampOfName", "", Role::temporary, Stage::any, {site::eraseTemporary}},
    {"removeName", "", Role::temporary, Stage::any, {site::eraseTemporary}},
    {"inspectName", "", Role::temporary, Stage::replacing, {site::replaceLog}},
    {"stampOfFile",
     "lock",
     Role::temporary,
     Stage::replacing,
     {site::replaceLog}},
    {"renameOver", "", Role::temporary, Stage::replacing, {site::replaceLog}},
    // Its owner given, and once beside the log its records flushed again.
    {"syncFile", "lock", Role::temporary, Stage::replacing, {site::replaceLog}},
    {"copyStart",
     "lock",
     Role::temporary,
     Stage::replacing,
     {site::replaceLog}},

    // The copy made beside the log when the run's own file is on another
    // volume: made, locked, filled, then renamed onto the log.
    {"inspectName",
     "",
     Role::beside,
     Stage::replacing,
     {site::replaceLog},
     true},
    {"createExclusive",
     "file",
     Role::beside,
     Stage::replacing,
     {site::replaceLog}},
    {"lockFile",
     "file",
     Role::beside,
     Stage::replacing,
     {site::replaceLog},
     true},
    {"stampOfFile",
     "*",
     Role::beside,
     Stage::replacing,
     {site::replaceLog},
     true},
    {"syncFile", "file", Role::beside, Stage::replacing, {site::replaceLog}},
    {"renameOver", "", Role::beside, Stage::replacing, {site::replaceLog}},
    {"closeFile", "file", Role::beside, Stage::replacing, {site::replaceLog}},

    // The private directory that holds it, where it is exchanged with the
    // log; once the log's directory is flushed, the old log's last name
    // there and the directory go, and what fails of that the next run
    // finishes.
    {"makePrivateDirectory",
     "",
     Role::staging,
     Stage::replacing,
     {site::replaceLog}},
    {"exchangeNames", "", Role::beside, Stage::replacing, {site::replaceLog}},
    // With --backup: what is at the backup's name is looked at before
    // anything is staged; the old log's further name is made in the private
    // directory and takes the backup's name once the log's exchange stands.
    // A failure there exchanges the log back.
    {"inspectName", "", Role::backup, Stage::replacing, {site::replaceLog}},
    {"checkMayRemove", "", Role::backup, Stage::replacing, {site::replaceLog}},
    {"linkFile", "*", Role::stagedBackup, Stage::replacing, {site::replaceLog}},
    {"renameWithoutReplacing",
     "",
     Role::stagedBackup,
     Stage::replacing,
     {site::replaceLog}},
    {"exchangeNames",
     "",
     Role::stagedBackup,
     Stage::replacing,
     {site::replaceLog}},
    {"removeName",
     "",
     Role::stagedBackup,
     Stage::replacing,
     {site::ignored},
     false,
     true},
    {"removeReplacedName",
     "",
     Role::beside,
     Stage::replacing,
     {site::ignored},
     false,
     true},
    {"removeDirectory",
     "",
     Role::staging,
     Stage::replacing,
     {site::ignored},
     false,
     true},
};

bool matches(const Outcome& row, const HostCall& call, Place place,
             Stage stage) {
  return call.function == row.function &&
         (std::string(row.handleKind) == "*" ||
          call.handleKind == row.handleKind) &&
         (row.role == Role::any || row.role == place.role) &&
         (row.stage == Stage::any || row.stage == stage);
}

// The logs' directory is looked at in both passes: the call belongs to the
// pass whose log was read last.
Place placeOfCall(const Machine& machine, const PassStages& stages,
                  const HostCall& call, std::size_t i) {
  Place place = machine.placeOf(call.path);
  if (place.role == Role::logsDirectory)
    place.pass = i > stages.cleaningFrom[2] ? 2 : 1;
  return place;
}

// The row of the table for call `i`; a call the table has no row for is
// one the run was not expected to make.
const Outcome* outcomeOf(const Machine& machine, const PassStages& stages,
                         const std::vector<HostCall>& calls, std::size_t i) {
  Place place = placeOfCall(machine, stages, calls[i], i);
  Stage stage = stageOf(stages, place.pass, i);
  for (const Outcome& row : outcomes) {
    if (matches(row, calls[i], place, stage))
      return &row;
  }
  return nullptr;
}

// A failure that the run answers with another status than its code, or
// answers otherwise: something at the name of a file the run makes anew, or
// nothing any more at a name the run just made, is another run at work on
// it (32); a rename between volumes is answered by a copy beside the log,
// which then takes its place by a rename of its own, and the run completes.
struct StatusCase {
  const char* function;
  Role role;
  int code;
  int status;
};

constexpr int completes = 0;

const StatusCase statusCases[] = {
    // Nothing at the backup's name is no backup yet: the old log takes it.
    {"inspectName", Role::backup, 2, completes},
    {"createExclusive", Role::any, 80, 32},
    {"linkFile", Role::any, 80, 32},
    {"inspectName", Role::any, 2, 32},
    {"renameOver", Role::temporary, 17, completes},
    // A name taken is passed over for another; where the system offers no
    // exchange, the check and a rename take its place.
    {"makePrivateDirectory", Role::staging, 80, completes},
    {"exchangeNames", Role::beside, 1, completes},
    {"renameWithoutReplacing", Role::stagedBackup, 1, completes},
    {"exchangeNames", Role::stagedBackup, 1, completes},
};

int statusOf(const HostCall& call, Place place, int code) {
  for (const StatusCase& c : statusCases) {
    if (call.function == c.function && code == c.code &&
        (c.role == Role::any || c.role == place.role))
      return c.status;
  }
  return code;
}

// Handles that a stop may leave to the system: those of the record files
// of the pass in hand. Anything else (a name looked at, the copy beside a
// log, a file of an earlier pass) must have been closed by the run.
std::string checkLeftOpenAtStop(const Machine& machine, int pass) {
  std::string problems;
  for (const LeftOpen& open : fakeHost.leftOpen) {
    Place place = machine.placeOf(open.path);
    bool recordFile = place.role == Role::config || place.role == Role::users ||
                      place.role == Role::log || place.role == Role::temporary;
    if (open.kind == "probe" || !recordFile || place.pass != pass)
      problems += open.path + " left open (" + open.kind + ")\n";
  }
  return problems;
}

std::string checkRecovery(const Machine& machine) {
  int status = runOnce();
  std::string problems;
  if (!completed(status) || !saidFarewell())
    problems += "then a whole run: status " + std::to_string(status) + " " +
                fakeHost.standardOutput + "\n";
  return problems + machine.checkLogs(2) + machine.checkNothingLeftBehind();
}

// Whether the run's failure report gives `status` at one of `sites`, and
// which.
bool reportsOneOf(int status, const std::vector<int>& sites, int* site) {
  for (int s : sites) {
    if (fakeHost.standardOutput == failureReport(status, s)) {
      *site = s;
      return true;
    }
  }
  return false;
}

std::string counts(const std::map<int, int>& byKey, const char* format) {
  std::string text;
  for (const auto& [key, count] : byKey) {
    char item[32];
    std::snprintf(item, sizeof item, format, key, count);
    text += item;
  }
  return text;
}

using FaultSweepTest = ::testing::TestWithParam<Layout>;
class FaultSweep : public FaultSweepTest {};

TEST_P(FaultSweep, EveryFailedCallStopsAtItsSiteAndLosesNothing) {
  Machine machine(GetParam());
  Reference reference = referenceRun(machine);
  PassStages stages = passStagesOf(machine, reference.calls);
  std::map<int, int> stopsByCode, stopsBySite;
  int faults = 0, ignored = 0, copied = 0, lost = 0;
  for (std::size_t i = 0; i < reference.calls.size(); ++i) {
    const HostCall& call = reference.calls[i];
    Place place = placeOfCall(machine, stages, call, i);
    const Outcome* outcome = outcomeOf(machine, stages, reference.calls, i);
    if (outcome == nullptr) {
      ADD_FAILURE() << "call " << i + 1 << " " << call.function << " on "
                    << call.path << " (" << call.handleKind
                    << "): no outcome in the table";
      continue;
    }
    bool ignoredByDesign = outcome->sites == std::vector<int>{site::ignored};
    for (int code : codesOf(call.function)) {
      // The same answer as without a fault is no fault.
      if (code == call.result)
        continue;
      // Only the run's own file can be on a volume of its own; the copy
      // beside a log is made in the log's directory.
      if (code == 17 && place.role == Role::beside)
        continue;
      std::string when = "call " + std::to_string(i + 1) + " " + call.function +
                         " " + call.path + " failing with " +
                         std::to_string(code);
      SCOPED_TRACE(when);
      machine.build();
      fakeHost.failCall(i + 1, code);
      int status = runOnce();
      ++faults;
      int passesCleaned = passesCleanedBefore(machine, reference.calls, i);
      int expected = statusOf(call, place, code);
      if (ignoredByDesign || expected == completes) {
        EXPECT_TRUE(completed(status)) << status << fakeHost.standardOutput;
        EXPECT_TRUE(saidFarewell() || call.function == "writeConsole");
        if (!outcome->leavesPrivateDirectory) {
          EXPECT_EQ(machine.checkNothingLeftBehind(), "");
        }
        passesCleaned = 2;
        ++(ignoredByDesign ? ignored : copied);
      } else if (outcome->sites == std::vector<int>{site::nodeConfigMessage}) {
        EXPECT_EQ(status, 100);
        EXPECT_EQ(fakeHost.standardOutput, "");
        EXPECT_NE(fakeHost.console.find("* Could not find"), std::string::npos);
        ++stopsByCode[100];
      } else {
        EXPECT_EQ(status, expected);
        int site = site::ignored;
        EXPECT_TRUE(reportsOneOf(expected, outcome->sites, &site))
            << fakeHost.standardOutput;
        EXPECT_FALSE(saidFarewell());
        if (!outcome->leavesPrivateDirectory &&
            (!outcome->mayLeaveCopyBeside ||
             i > stages.copiedBeside[place.pass])) {
          EXPECT_EQ(machine.checkNothingBesideTheLogs(), "");
        }
        EXPECT_EQ(checkLeftOpenAtStop(machine, place.pass), "");
        ++stopsByCode[expected];
        ++stopsBySite[site];
      }
      std::string logs = machine.checkLogs(passesCleaned);
      EXPECT_EQ(logs, "");
      lost += !logs.empty();
      EXPECT_EQ(checkRecovery(machine), "");
    }
  }
  EXPECT_EQ(lost, 0);
  std::printf(
      "[ swept    ] %s: %zu calls, %d failed (%d ignored by design, %d "
      "answered by a copy beside the log), records lost: %d\n"
      "[ swept    ] stops by code:%s\n[ swept    ] stops by offset:%s\n",
      GetParam().label, reference.calls.size(), faults, ignored, copied, lost,
      counts(stopsByCode, " %d=%d").c_str(),
      counts(stopsBySite, " %04X=%d").c_str());
}

// Where a failed request for memory must stop the run (with 203), by the
// call that follows it and whether the console had shown anything yet: the
// console's memory is had before the banner, a file's buffer and name
// before its open and are reported at that open's site (the node
// configuration's at its read), the roster's nodes at their own, and the
// names of a replacement or an erase at theirs.
struct AllocationOutcome {
  const char* nextFunction;  // "*": any
  Role role;
  bool beforeAnyOutput;
  int site;
};

const AllocationOutcome allocationOutcomes[] = {
    {"*", Role::any, true, site::allocateConsole},
    {"openExisting", Role::config, false, site::readNodeConfig},
    {"openExisting", Role::users, false, site::openUsers},
    {"readAt", Role::users, false, site::allocateRosterName},
    {"openExisting", Role::log, false, site::openLog},
    {"inspectName", Role::temporary, false, site::createTemporary},
    {"finalNameOf", Role::log, false, site::replaceLog},
    {"inspectName", Role::log, false, site::replaceLog},
    {"namesStartingWith", Role::logsDirectory, false, site::replaceLog},
    {"makePrivateDirectory", Role::staging, false, site::replaceLog},
    {"syncDirectoryOf", Role::log, false, site::flushLogDirectory},
};

int allocationSite(const Machine& machine, const Reference& reference,
                   const ProgramAllocation& allocation) {
  const HostCall& next = reference.calls.at(allocation.callsBefore);
  Role role = machine.placeOf(next.path).role;
  for (const AllocationOutcome& row : allocationOutcomes) {
    if ((std::string(row.nextFunction) == "*" ||
         next.function == row.nextFunction) &&
        (row.role == Role::any || role == row.role) &&
        row.beforeAnyOutput == (allocation.consoleBefore == 0))
      return row.site;
  }
  ADD_FAILURE() << "a request for memory before " << next.function << " on "
                << next.path << ": no outcome in the table";
  return site::ignored;
}

// Each request for memory of the reference run failed in turn, alone or
// with every later one (the memory gone for good, so that a stop that asked
// for memory could not end as it must): the run stops with 203 and its
// report at the site the table gives, as after any failure, leaving what
// every stop leaves and losing no record.
void sweepAllocations(bool memoryGone) {
  Machine machine(FaultSweepTest::GetParam());
  Reference reference = referenceRun(machine);
  std::map<int, int> stopsBySite;
  int lost = 0;
  for (std::size_t a = 0; a < reference.allocations.size(); ++a) {
    const ProgramAllocation& allocation = reference.allocations[a];
    SCOPED_TRACE("allocation " + std::to_string(a + 1) + " of " +
                 std::to_string(allocation.size) + " bytes");
    machine.build();
    if (memoryGone)
      fakeHost.failAllocationsFrom(a + 1);
    else
      fakeHost.failAllocation(a + 1);
    int status = runOnce();
    int site = allocationSite(machine, reference, allocation);
    EXPECT_EQ(status, 203);
    EXPECT_EQ(fakeHost.standardOutput, failureReport(203, site));
    EXPECT_FALSE(saidFarewell());
    // Stopped before its directory is flushed, a replaced log's old file
    // stays in the run's private directory for the next run.
    if (site != site::flushLogDirectory) {
      EXPECT_EQ(machine.checkNothingBesideTheLogs(), "");
    }
    int pass = placeOfCall(machine, passStagesOf(machine, reference.calls),
                           reference.calls.at(allocation.callsBefore),
                           allocation.callsBefore)
                   .pass;
    EXPECT_EQ(checkLeftOpenAtStop(machine, pass), "");
    ++stopsBySite[site];
    std::string logs = machine.checkLogs(
        passesCleanedBefore(machine, reference.calls, allocation.callsBefore));
    EXPECT_EQ(logs, "");
    lost += !logs.empty();
    EXPECT_EQ(checkRecovery(machine), "");
  }
  EXPECT_EQ(lost, 0);
  EXPECT_FALSE(stopsBySite.empty());
  std::printf(
      "[ swept    ] %s: %zu allocations failed%s, 203 by offset:%s, records "
      "lost: %d\n",
      FaultSweepTest::GetParam().label, reference.allocations.size(),
      memoryGone ? " with every later one" : "",
      counts(stopsBySite, " %04X=%d").c_str(), lost);
}

TEST_P(FaultSweep, EveryFailedAllocationStopsWith203AtItsSite) {
  sweepAllocations(false);
}

TEST_P(FaultSweep, MemoryGoneForGoodStopsWith203AtItsSite) {
  sweepAllocations(true);
}

// Another node cuts the log short just before the run copies the records
// it kept from it: the copy comes out short, the run stops with 32 at the
// write-out's site, and the log stays as the other node left it.
TEST_P(FaultSweep, ShortenedSourceOfTheDeferredCopyStopsWith32) {
  Machine machine(GetParam());
  Reference reference = referenceRun(machine);
  PassStages stages = passStagesOf(machine, reference.calls);
  int copies = 0;
  for (std::size_t i = 0; i < reference.calls.size(); ++i) {
    const HostCall& call = reference.calls[i];
    Place place = machine.placeOf(call.path);
    if (call.function != "copyStart" || place.role != Role::log)
      continue;
    const Outcome* outcome = outcomeOf(machine, stages, reference.calls, i);
    ASSERT_NE(outcome, nullptr);
    ++copies;
    machine.build();
    const std::string log = logPaths[place.pass];
    fakeHost.beforeCall(i + 1, [log] { fakeHost.writeFile(log, "", logMode); });
    int status = runOnce();
    EXPECT_EQ(status, 32);
    int site = site::ignored;
    EXPECT_TRUE(reportsOneOf(32, outcome->sites, &site))
        << fakeHost.standardOutput;
    EXPECT_EQ(fakeHost.readFile(log), "");
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(fakeHost.readFile(log), "");
    EXPECT_EQ(machine.checkNothingLeftBehind(), "");
  }
  EXPECT_EQ(copies, 1);
}

// The instant between the last check of the log and its rename: a record
// another node writes then goes into the old file, which no check can see
// any more. The README asks sysops to clean the logs while the nodes are
// down for that reason.
bool betweenLastCheckAndRename(const Machine& machine,
                               const std::vector<HostCall>& calls,
                               std::size_t i) {
  auto renamesOntoLog = [&](std::size_t j) {
    return j < calls.size() && calls[j].function == "renameOver" &&
           machine.placeOf(calls[j].otherPath).role == Role::log;
  };
  return renamesOntoLog(i) || renamesOntoLog(i + 1);
}

// Another node appends a record to the log in hand just before each call
// of the run in turn. The record is never lost: the run takes it in (it
// came before the log was read, or after the cleaned log took its place),
// or stops with 32 at the replacement and leaves the log as the other node
// wrote it, for the next run to clean.
TEST_P(FaultSweep, RecordThatAnotherNodeAppendsIsNeverLost) {
  Machine machine(GetParam());
  Reference reference = referenceRun(machine);
  const std::string appended = transferRecord("Sysop", 900);
  int pass = 1, appends = 0, stops = 0;
  for (std::size_t i = 0; i < reference.calls.size(); ++i) {
    const HostCall& call = reference.calls[i];
    pass = std::max(pass, machine.placeOf(call.path).pass);
    if (betweenLastCheckAndRename(machine, reference.calls, i))
      continue;
    SCOPED_TRACE("appended before call " + std::to_string(i + 1) + " " +
                 call.function + " " + call.path);
    machine.build();
    ++appends;
    const std::string log = logPaths[pass];
    fakeHost.beforeCall(i + 1, [log, appended] {
      fakeHost.writeFile(log, fakeHost.readFile(log) + appended, logMode);
    });
    int status = runOnce();
    std::string found = fakeHost.readFile(log);
    EXPECT_TRUE(found == machine.logs.original[pass] + appended ||
                found == machine.logs.kept[pass] + appended);
    if (status != 0) {
      EXPECT_EQ(status, 32);
      EXPECT_EQ(fakeHost.standardOutput, failureReport(32, site::replaceLog));
      ++stops;
    }
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(fakeHost.readFile(log), machine.logs.kept[pass] + appended);
    EXPECT_EQ(machine.checkNothingLeftBehind(), "");
  }
  EXPECT_GT(stops, 0);
  std::printf("[ swept    ] %s: %d records appended, %d stops with 32\n",
              GetParam().label, appends, stops);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultSweep, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return info.param.label; });

// One process makes many runs here: each starts afresh, whatever the one
// before it left (a failure pending, a stop under way).
TEST(RunInProcess, EachRunStartsAfresh) {
  Machine machine(layouts[0]);
  struct BreakCase {
    const char* label;
    void (*press)();
    const char* shown;
  } cases[] = {
      {"break key", [] { fakeHost.pressBreakKey(); }, "^C"},
      {"host's break", [] { fakeHost.requestHostBreak(); }, ""},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine.build();
    fakeHost.remove(configPath);
    EXPECT_EQ(runOnce(), 100);
    machine.build();
    fakeHost.beforeCall(3, c.press);
    EXPECT_EQ(runOnce(), 255);
    EXPECT_EQ(fakeHost.standardOutput, "");
    EXPECT_EQ(fakeHost.console.find("^C") != std::string::npos,
              std::string(c.shown) == "^C");
    EXPECT_EQ(machine.checkLogs(0), "");
  }
}

}  // namespace

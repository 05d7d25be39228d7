// Whole runs on the fake host, inside this process: what may be found at
// the name of the run's own file, and how the cleaned log takes the old
// one's place. What only a real kernel can tell (other users, a sticky
// directory, the umask, a second process at work) is tests/reliability's.
#include "data/own_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "console/run_stop.h"
#include "fake_host.h"
#include "fixture_bytes.h"
#include "host/host.h"
#include "report_sites.h"
#include "run/run.h"

using namespace quorvex;

namespace {

// A DOS name is never passed for a host path, nor a host path for a DOS name:
// the two are resolved differently, and the compiler keeps them apart.
static_assert(!std::is_convertible_v<std::string, host::HostPath>);
static_assert(!std::is_convertible_v<host::HostPath, std::string>);
static_assert(
    !std::is_invocable_v<decltype(host::makePrivateDirectory), std::string>);
static_assert(!std::is_invocable_v<decltype(host::finalNameOf), host::HostPath,
                                   host::HostPath*>);
static_assert(std::is_invocable_v<decltype(host::removeName), host::HostPath>);

const char* const usersPath = "/bbs/BBS/DATA/USERS.DAT";
const char* const logPath = "/bbs/BBS/LOGS/UPLOAD.DAT";
const char* const workPath = "/bbs/node1";
const char* const temporaryPath = "/bbs/node1/upload.1";
const char* const elsewhere = "/bbs/precious";

// A BBS of node 1 whose upload log loses its second record; the download
// log has nothing to remove.
struct Bbs {
  Bbs() {
    fakeHost.reset();
    fakeHost.writeFile("/bbs/BBS/CONFIG.1",
                       nodeConfigRecord("C:\\BBS\\DATA", "C:\\BBS\\LOGS"));
    fakeHost.writeFile(usersPath, userRecord("Sysop"));
    fakeHost.writeFile(logPath, upload);
    fakeHost.writeFile("/bbs/BBS/LOGS/DOWNLOAD.DAT", transferLog({"Sysop"}));
    fakeHost.setWorkingDirectory(workPath);
    fakeHost.setEnvironment({"SYSTEM=C:\\BBS", "QUORVEX_DRIVE_C=/bbs"});
  }

  const std::string upload = transferLog({"Sysop", "Gone", "Sysop"});
  const std::string kept =
      transferRecord("Sysop", 0) + transferRecord("Sysop", 2);
};

int run(const std::vector<std::string>& arguments = {"1"}) {
  return fakeHost.runProcess(arguments, [] {
    startUp();
    runCleaning();
  });
}

// Another run's temporary file: made and locked by a run still at work.
void holdAnotherRunsFile() {
  host::FileHandle file, lock;
  ASSERT_EQ(host::createExclusive(temporaryPath, &file), 0);
  ASSERT_EQ(host::lockFile(file, &lock), 0);
}

struct TemporaryNameCase {
  const char* label;
  void (*plant)();
  int status;  // 0: the run removes it and completes
};

const TemporaryNameCase temporaryNameCases[] = {
    {"a leftover of a stopped run",
     [] { fakeHost.writeFile(temporaryPath, "junk", 0600); }, 0},
    {"a file marked read-only",
     [] { fakeHost.writeFile(temporaryPath, "junk", 0444); }, 5},
    {"a directory",
     [] { fakeHost.writeFile(std::string(temporaryPath) + "/inside", ""); }, 5},
    {"a symbolic link to another file",
     [] {
       fakeHost.writeFile(elsewhere, "precious");
       fakeHost.makeLink(temporaryPath, elsewhere);
     },
     5},
    {"a symbolic link to nothing",
     [] { fakeHost.makeLink(temporaryPath, elsewhere); }, 5},
    {"a symbolic link to the log",
     [] { fakeHost.makeLink(temporaryPath, logPath); }, 5},
    {"a second name of the log",
     [] { fakeHost.linkName(temporaryPath, logPath); }, 5},
    {"a second name of users.dat",
     [] { fakeHost.linkName(temporaryPath, usersPath); }, 5},
    {"a second name of another file: only that name goes",
     [] {
       fakeHost.writeFile(elsewhere, "precious");
       fakeHost.linkName(temporaryPath, elsewhere);
     },
     0},
    {"a file another run holds locked", holdAnotherRunsFile, 32},
};

TEST(TemporaryName, OnlyWhatTheRunMayRemoveIsRemoved) {
  for (const TemporaryNameCase& c : temporaryNameCases) {
    SCOPED_TRACE(c.label);
    Bbs bbs;
    c.plant();
    int status = run();
    EXPECT_EQ(status, c.status) << fakeHost.standardOutput;
    if (c.status == 0) {
      EXPECT_EQ(fakeHost.readFile(logPath), bbs.kept);
      EXPECT_EQ(fakeHost.entriesOf(workPath), std::vector<std::string>{});
    } else {
      EXPECT_EQ(fakeHost.standardOutput,
                failureReport(c.status, site::createTemporary));
      EXPECT_EQ(fakeHost.readFile(logPath), bbs.upload);
    }
    EXPECT_EQ(fakeHost.readFile(usersPath), userRecord("Sysop"));
    if (fakeHost.exists(elsewhere)) {
      EXPECT_EQ(fakeHost.readFile(elsewhere), "precious");
    }
    EXPECT_EQ(fakeHost.linkAt(logPath), "");
  }
}

// Node "dat" run in the log directory: its temporary file's name,
// upload.dat, is the log's own.
TEST(TemporaryName, ThatIsTheLogItselfIsRefused) {
  Bbs bbs;
  fakeHost.writeFile("/bbs/BBS/CONFIG.DAT",
                     nodeConfigRecord("C:\\BBS\\DATA", "C:\\BBS\\LOGS"));
  fakeHost.setWorkingDirectory("/bbs/BBS/LOGS");
  EXPECT_EQ(run({"dat"}), 5);
  EXPECT_EQ(fakeHost.standardOutput, failureReport(5, site::createTemporary));
  EXPECT_EQ(fakeHost.readFile(logPath), bbs.upload);
}

// --- The replacement ---------------------------------------------------------

// The call of a run without a fault at which the log's replacement begins.
std::uint64_t replacementStart() {
  Bbs bbs;
  EXPECT_EQ(run(), 0);
  for (std::size_t i = 0; i < fakeHost.calls.size(); ++i) {
    if (fakeHost.calls[i].function == "finalNameOf" &&
        fakeHost.calls[i].path == logPath)
      return i + 1;
  }
  ADD_FAILURE() << "no replacement of the log";
  return 0;
}

// Cleaned under one name, a log with a second name would keep the old
// records there: it is not replaced.
TEST(Replacement, OfALogWithASecondNameIsRefused) {
  Bbs bbs;
  fakeHost.linkName("/bbs/BBS/UPLOAD.OLD", logPath);
  EXPECT_EQ(run(), 5);
  EXPECT_EQ(fakeHost.standardOutput, failureReport(5, site::replaceLog));
  EXPECT_EQ(fakeHost.readFile(logPath), bbs.upload);
  EXPECT_EQ(fakeHost.readFile("/bbs/BBS/UPLOAD.OLD"), bbs.upload);
  EXPECT_EQ(fakeHost.entriesOf("/bbs/BBS/LOGS"),
            (std::vector<std::string>{"DOWNLOAD.DAT", "UPLOAD.DAT"}));
}

// Another node writes a record after the log was read: the cleaned file
// would lose it, so the log stays as that node left it, for the next run.
TEST(Replacement, OfALogChangedSinceItWasReadIsRefusedWith32) {
  std::uint64_t start = replacementStart();
  Bbs bbs;
  const std::string appended = transferRecord("Sysop", 9);
  fakeHost.beforeCall(start, [&] {
    fakeHost.writeFile(logPath, fakeHost.readFile(logPath) + appended);
  });
  EXPECT_EQ(run(), 32);
  EXPECT_EQ(fakeHost.standardOutput, failureReport(32, site::replaceLog));
  EXPECT_EQ(fakeHost.readFile(logPath), bbs.upload + appended);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fakeHost.readFile(logPath), bbs.kept + appended);
}

// With --backup the old content stays as UPLOAD.BAK, in place of an
// earlier backup.
TEST(Replacement, WithBackupKeepsTheOldLog) {
  Bbs bbs;
  fakeHost.writeFile("/bbs/BBS/LOGS/UPLOAD.BAK", "an earlier backup");
  EXPECT_EQ(run({"--backup", "1"}), 0) << fakeHost.standardOutput;
  EXPECT_EQ(fakeHost.readFile(logPath), bbs.kept);
  EXPECT_EQ(fakeHost.readFile("/bbs/BBS/LOGS/UPLOAD.BAK"), bbs.upload);
  EXPECT_EQ(
      fakeHost.entriesOf("/bbs/BBS/LOGS"),
      (std::vector<std::string>{"DOWNLOAD.DAT", "UPLOAD.BAK", "UPLOAD.DAT"}));
}

// A log that is a symbolic link is cleaned where the link leads, and the
// link stays a link.
TEST(Replacement, OfALinkedLogReplacesTheFileItLeadsTo) {
  Bbs bbs;
  const std::string stored = "/bbs/store/UPLOAD.DAT";
  fakeHost.writeFile(stored, bbs.upload);
  fakeHost.remove(logPath);
  fakeHost.makeLink(logPath, stored);
  EXPECT_EQ(run(), 0) << fakeHost.standardOutput;
  EXPECT_EQ(fakeHost.linkAt(logPath), stored);
  EXPECT_EQ(fakeHost.readFile(stored), bbs.kept);
  EXPECT_EQ(fakeHost.entriesOf("/bbs/store"),
            std::vector<std::string>{"UPLOAD.DAT"});
}

}  // namespace

// A pass beside another that foresaw clearing a whole ring of names hands
// on the last of them, not none: its foresight of the room they give back
// stays that of a pass run after the other.
TEST(FollowEarlierPass, KeepsTheLastNamesOfAFullRing) {
  quorvex::Run earlier;
  foreseeRemovalOf(&earlier, std::string("C:\\BBS\\LOGS\\UPLOAD.BAK"));
  quorvex::Run start = earlier;
  quorvex::Run later = start;
  std::vector<std::string> laterNames;
  for (std::size_t i = 0; i < later.clearedNames.size(); ++i) {
    laterNames.push_back("C:\\NODE1\\DOWNLOAD." + std::to_string(i));
    foreseeRemovalOf(&later, laterNames.back());
  }
  followEarlierPass(&later, earlier, start);
  for (const std::string& name : laterNames)
    EXPECT_NE(
        std::find(later.clearedNames.begin(), later.clearedNames.end(), name),
        later.clearedNames.end())
        << name;
}

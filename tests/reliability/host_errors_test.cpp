// What the real kernel reports on real files, as the POSIX host answers it:
// one failure of each kind of error, injected by the tracer into the call
// that meets it in a real run, stops the run with its code at the site of
// that call's operation; the console and partial writes. Every call of a
// run failing with every code is the in-process sweep's part
// (tests/unit/fault_sweep_test.cpp), on the fake host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "report_sites.h"
#include "sweep.h"

namespace {

// Completes the run: the failure is answered, not reported.
constexpr int completes = 0;

struct Injection {
  const char* label;
  const char* call;  // as the tracer names it
  const char* path;  // what it works on, in the tree or ("WORK/") the run's
  int nth;           // the first such call is 1
  const char* error;
  int code;  // the exit status
  int site;  // the report's offset, or `completes`
};

const Injection injections[] = {
    {"the log is missing", "openat", "BBS/LOGS/UPLOAD.DAT", 1, "ENOENT", 2,
     site::openLog},
    {"a directory of the name is no directory", "openat", "BBS/DATA/USERS.DAT",
     1, "ENOTDIR", 3, site::openUsers},
    {"the name is too long", "openat", "BBS/DATA/USERS.DAT", 1, "ENAMETOOLONG",
     3, site::openUsers},
    {"a loop of links", "openat", "BBS/DATA/USERS.DAT", 1, "ELOOP", 3,
     site::openUsers},
    {"no descriptor left", "openat", "BBS/LOGS/UPLOAD.DAT", 1, "EMFILE", 4,
     site::openLog},
    {"no descriptor left in the system", "openat", "BBS/LOGS/UPLOAD.DAT", 1,
     "ENFILE", 4, site::openLog},
    {"the log is a directory", "openat", "BBS/LOGS/UPLOAD.DAT", 1, "EISDIR", 5,
     site::openLog},
    {"the temporary file may not be made", "openat", "WORK/upload.1", 1,
     "EACCES", 5, site::createTemporary},
    {"a read-only file system", "openat", "WORK/upload.1", 1, "EROFS", 150,
     site::createTemporary},
    {"no such device", "openat", "BBS/LOGS/UPLOAD.DAT", 1, "ENXIO", 152,
     site::openLog},
    {"no medium", "openat", "BBS/LOGS/UPLOAD.DAT", 1, "ENOMEDIUM", 152,
     site::openLog},
    {"another run holds the log", "flock", "BBS/LOGS/UPLOAD.DAT", 1, "EAGAIN",
     32, site::openLog},
    {"the node configuration cannot be read", "pread64", "BBS/CONFIG.1", 1,
     "EIO", 162, site::readNodeConfig},
    {"the disk is full", "pwrite64", "WORK/upload.1", 1, "ENOSPC", 101,
     site::writeTemporary},
    {"the quota is used up at the flush", "fsync", "WORK/upload.1", 1, "EDQUOT",
     101, site::flushTemporary},
    {"the file is too large", "pwrite64", "WORK/upload.1", 2, "EFBIG", 101,
     site::flushTemporary},
    {"the close finds the disk full", "close", "WORK/upload.1", 1, "ENOSPC",
     101, site::closeTemporary},
    {"the rename is not permitted", "renameat", "WORK/upload.1", 1, "EPERM", 5,
     site::replaceLog},
    // Not a write: a full disk is then a failure of the system.
    {"the rename finds the disk full", "renameat", "WORK/upload.1", 1, "ENOSPC",
     162, site::replaceLog},
    // Ignored, it would let the cleaned log take the old one's place with
    // the mode of a new file.
    {"the cleaned log's mode cannot be set", "fchmod",
     "BBS/LOGS/.UPLOAD.DAT.*/log", 1, "EIO", 162, site::replaceLog},
    // A directory listed to match a name in any case: a failure to list it
    // tells nothing of the name, so it is neither a missing file (2) nor a
    // leave to create the temporary file without the listing.
    // A root run first walks the way to each file: it pins each directory,
    // lists it for the name and reads its access list. The logs' directory
    // is listed second on the upload log's way.
    {"the logs' directory cannot be opened for listing", "openat", "BBS/LOGS",
     2, "EIO", 162, site::openLog},
    {"the users' directory cannot be read", "getdents64", "BBS/DATA", 1, "EIO",
     162, site::openUsers},
    // Pinned and its access list read for the way: the third open lists it
    // for the temporary file.
    {"no descriptor left to list the working directory", "openat", "WORK", 3,
     "EMFILE", 4, site::createTemporary},
    // Three opens for each log's way, two for the upload log's open, then
    // the replacement's listing.
    {"no descriptor left to list the logs' directory for the replacement",
     "openat", "BBS/LOGS", 9, "EMFILE", 4, site::replaceLog},
    // A file system that offers no exchange of two names: the check and a
    // plain rename from the private directory stand in for it.
    {"the exchange is not offered", "renameat2", "BBS/LOGS/.UPLOAD.DAT.*/log",
     1, "EINVAL", 0, completes},
    // The logs and the working directory on two mounts of one file system.
    {"the rename crosses file systems", "renameat", "WORK/upload.1", 1, "EXDEV",
     0, completes},
    // The old log is kept open across the removal of its last name only so
    // that its space is given back off the run's way; without it the
    // removal frees it itself.
    {"no descriptor left to keep the replaced log open", "openat",
     "BBS/LOGS/.UPLOAD.DAT.*/log", 1, "EMFILE", 0, completes},
    // The space of the log replaced a moment ago may still be on its way
    // back: the write waits for it and is made once more.
    {"the first write after a replacement finds the disk full", "pwrite64",
     "WORK/download.1", 1, "ENOSPC", 0, completes},
};

std::string pathOf(const TracedCall& call, const std::string& work) {
  if (call.isOpen())
    return call.openedPath;
  if (call.isRename() || call.name == "unlink" || call.name == "unlinkat")
    return call.namedPath(0, work);
  return call.fdPath;
}

// Where the injection's call stands in the trace; trace.size() when the run
// makes no such call.
std::size_t indexOf(const Injection& c, const std::vector<TracedCall>& trace,
                    const SweepScenario& scenario) {
  std::string path = std::string(c.path).rfind("WORK", 0) == 0
                         ? scenario.work + std::string(c.path).substr(4)
                         : scenario.tree.path(c.path);
  // A '*' stands for the private directory's name, which no run repeats.
  std::size_t star = path.find('*');
  auto matches = [&](const std::string& found) {
    if (star == std::string::npos)
      return found == path;
    std::string suffix = path.substr(star + 1);
    return found.size() >= path.size() - 1 &&
           found.compare(0, star, path, 0, star) == 0 &&
           found.compare(found.size() - suffix.size(), suffix.size(), suffix) ==
               0;
  };
  // Both logs at once, the download pass's calls are its thread's.
  bool onMainThread = !bothLogsAtOnce() ||
                      std::string(c.path).find("download") == std::string::npos;
  int seen = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const TracedCall& call = trace[i];
    if (call.fromMainThread == onMainThread && call.name == c.call &&
        matches(pathOf(call, scenario.work)) && ++seen == c.nth)
      return i;
  }
  return trace.size();
}

TEST(HostErrors, EachKindOfErrorStopsWithItsCode) {
  REQUIRE_STRACE();
  SweepScenario scenario({"SameFileSystem", false, true});
  std::vector<TracedCall> trace = scenario.referenceTrace();
  for (const Injection& c : injections) {
    std::size_t at = indexOf(c, trace, scenario);
    ASSERT_LT(at, trace.size()) << c.label << ": no such call in the run";
    int passesCleaned = 0;
    // A log is cleaned by a rename onto its name; the cleaned file is first
    // moved into a private directory of the run's own beside it.
    for (std::size_t i = 0; i < at; ++i) {
      std::string target =
          trace[i].isRename() ? trace[i].namedPath(1, scenario.work) : "";
      passesCleaned +=
          target == scenario.logPath(1) || target == scenario.logPath(2);
    }
    scenario.reset();
    Outcome failed = run(scenario.launch(injectPrefix(
        trace[at].name, trace[at].ordinal, std::string("error=") + c.error)));
    // Both logs at once, the download pass writes before the upload log is
    // replaced: a full disk then ends the run at once, at a write of its
    // records or at their flush, as the timing of the two threads falls.
    if (bothLogsAtOnce() && c.site == completes &&
        std::string(c.error) == "ENOSPC") {
      EXPECT_EQ(failed.status, 101) << c.label;
      EXPECT_THAT(failed.report,
                  testing::AnyOf(failureReport(101, site::writeTemporary),
                                 failureReport(101, site::flushTemporary)))
          << c.label;
      EXPECT_EQ(scenario.checkLogs(0, c.label), "");
      EXPECT_EQ(scenario.checkRecovery(c.label), "");
      continue;
    }
    EXPECT_EQ(failed.status, c.code) << c.label;
    if (c.site == completes) {
      EXPECT_EQ(failed.report, "") << c.label;
      passesCleaned = 2;
    } else {
      EXPECT_EQ(failed.report, failureReport(c.code, c.site)) << c.label;
    }
    EXPECT_EQ(scenario.checkLogs(passesCleaned, c.label), "");
    EXPECT_EQ(scenario.checkRecovery(c.label), "");
  }
}

// The second log's records kept before its first drop are copied within the
// system, maybe while the first log's space is still on its way back: that
// copy, too, waits for it when it finds the disk full, and is made again.
TEST(HostErrors, TheFirstCopyAfterAReplacementWaitsForTheFreedSpace) {
  REQUIRE_STRACE();
  Tree tree;
  auto build = [&] {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads({"Gone", "Sysop"});
    tree.downloads({"Sysop", "Gone", "Sysop"});
  };
  build();
  Launch launch;
  launch.environment = tree.environment();
  launch.directory = tree.workDirectory;
  int ordinal = 0;
  for (const TracedCall& call : traceRun(launch, "copy_file_range")) {
    if (call.fdPath == tree.path("BBS/LOGS/DOWNLOAD.DAT"))
      ordinal = call.ordinal;
  }
  ASSERT_NE(ordinal, 0) << "the download's kept records are not copied";
  build();
  launch.prefix = injectPrefix("copy_file_range", ordinal, "error=ENOSPC");
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")),
            transferRecord("Sysop", 0) + transferRecord("Sysop", 2));
}

// The console never fails the run: a failed write to it, or a console that
// went away, leaves a run that cleans both logs and ends with 0.
TEST(ConsoleFailure, IsIgnoredByDesign) {
  SweepScenario scenario({"SameFileSystem", false, true});
  {
    Launch launch = scenario.launch();
    launch.console = ConsoleTo::pipe;
    Running running(launch);
    running.closeConsole();
    Outcome outcome = running.wait();
    EXPECT_EQ(outcome.status, 0) << "console pipe closed";
    EXPECT_EQ(scenario.checkLogs(2, "console pipe closed"), "");
  }
  if (straceBinary().empty())
    GTEST_SKIP() << "strace is missing: failed console writes not checked";
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's runtime writes too, when a thread starts, and stops the
  // program when that write fails.
  GTEST_SKIP() << "under the address sanitizer not every write() is the "
                  "console's: failed console writes not checked";
#endif
  scenario.reset();
  // Here every write() is a console write: records go out with pwrite.
  for (const TracedCall& call : scenario.referenceTrace()) {
    if (call.name == "write") {
      ASSERT_TRUE(call.fdPath.find(scenario.tree.root) == std::string::npos)
          << call.fdPath;
    }
  }
  Outcome outcome =
      run(scenario.launch(injectPrefix("write", "1+", "error=EIO")));
  EXPECT_EQ(outcome.status, 0) << "console writes failing";
  EXPECT_EQ(outcome.console, "");
  EXPECT_EQ(scenario.checkLogs(2, "console writes failing"), "");
}

// A disk that fills up takes part of a write and then refuses the rest:
// RLIMIT_FSIZE does exactly that to every file the run writes, with no
// tracer involved.
TEST(PartialWrite, StopsWith101AndLeavesTheLogWhole) {
  SweepScenario scenario({"SameFileSystem", false, true});
  const long record = 151;
  const long buffered = 1736 * record;  // what the record buffer holds
  // The first record is kept and copied from the log at the first drop;
  // then the buffer fills once during the filter, and the rest goes out at
  // the flush.
  struct Case {
    long limit;
    int site;
  } cases[] = {
      {100, site::writeTemporary},  // the copy cut short
      {record + 1000, site::writeTemporary},
      {record + buffered + 1000, site::flushTemporary},
  };
  for (const Case& c : cases) {
    std::string when = "file size limit " + std::to_string(c.limit);
    scenario.reset();
    Launch launch = scenario.launch();
    launch.fileSizeLimit = c.limit;
    Outcome outcome = run(launch);
    EXPECT_EQ(outcome.status, 101) << when;
    // Both logs at once, the download pass may meet the limit first, at a
    // write or at its flush, and that ends the run at once.
    if (bothLogsAtOnce())
      EXPECT_TRUE(outcome.report == failureReport(101, site::writeTemporary) ||
                  outcome.report == failureReport(101, site::flushTemporary))
          << when << ": " << outcome.report;
    else
      EXPECT_EQ(outcome.report, failureReport(101, c.site)) << when;
    EXPECT_EQ(scenario.checkLogs(0, when), "");
    EXPECT_EQ(scenario.checkRecovery(when), "");
  }
}

}  // namespace

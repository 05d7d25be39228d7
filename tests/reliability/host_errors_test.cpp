// Every call of a run failing in turn, with each error the host can report
// there, and writes that the disk takes only in part.
#include <gtest/gtest.h>

#include <map>

#include "capture.h"
#include "sweep.h"

namespace {

const SweepSetup setups[] = {
    {"SameFileSystem", false, true},
    {"WorkOnOtherFileSystem", true, true},
    {"NothingToRemoveFromDownload", false, false},
    {"LeftoverTemporaryFiles", false, true, true},
};

// The host's table of error codes.
int codeFor(const std::string& error, bool writesData) {
  if (error == "ENOSPC" || error == "EDQUOT")
    return writesData ? 101 : 162;
  if (error == "EMFILE")
    return 4;
  if (error == "EAGAIN")  // a lock that another run holds
    return 32;
  if (error == "EACCES" || error == "EPERM")
    return 5;
  if (error == "EROFS")
    return 150;
  return 162;
}

class ErrorSweep : public ::testing::TestWithParam<SweepSetup> {};

TEST_P(ErrorSweep, EveryFailureStopsWithItsCodeAndLosesNothing) {
  REQUIRE_STRACE();
  SweepScenario scenario(GetParam());
  if (!scenario.skipReason.empty())
    GTEST_SKIP() << scenario.skipReason;
  std::map<int, int> stopsBySite;
  std::map<int, int> stopsByCode;
  int ignored = 0;
  int runs = 0;
  for (const SweepPoint& point : scenario.points(scenario.referenceTrace())) {
    bool first = true;
    for (const std::string& error : point.errors) {
      std::string when = point.call.name + " #" +
                         std::to_string(point.call.ordinal) + " failing with " +
                         error;
      scenario.reset();
      Outcome failed = run(scenario.launch(
          injectPrefix(point.call.name, point.call.ordinal, "error=" + error)));
      ++runs;
      int code = codeFor(error, point.writesData);
      int passesCleaned = point.pass - 1;
      bool retried =
          point.retriedWhenFull && (error == "ENOSPC" || error == "EDQUOT");
      if (point.site == site::ignored || retried) {
        EXPECT_EQ(failed.status, 0) << when << "\n" << failed.report;
        EXPECT_EQ(failed.report, "") << when;
        passesCleaned = 2;
        ++ignored;
      } else if (point.site == site::nodeConfigMessage) {
        EXPECT_EQ(failed.status, 100) << when;
        EXPECT_EQ(failed.report, "") << when;
        EXPECT_NE(failed.console.find("* Could not find"), std::string::npos)
            << when;
        passesCleaned = 0;
      } else {
        EXPECT_EQ(failed.status, code) << when << "\n" << failed.report;
        EXPECT_EQ(failed.report, failureReport(code, point.site)) << when;
        EXPECT_EQ(failed.console.find("Thank you"), std::string::npos) << when;
        // The erase of the temporary file and the flush of the directory
        // come after the new log is in place.
        if (point.site == site::flushLogDirectory ||
            point.site == site::eraseTemporary)
          ++passesCleaned;
        ++stopsBySite[point.site];
        ++stopsByCode[code];
      }
      EXPECT_EQ(scenario.checkLogs(std::max(passesCleaned, 0), when), "");
      // A second run starts from whatever the failure left.
      if (first) {
        EXPECT_EQ(scenario.checkRecovery(when), "");
      }
      first = false;
    }
  }
  std::string sites, codes;
  for (const auto& [offset, count] : stopsBySite) {
    char text[32];
    std::snprintf(text, sizeof text, " %04X=%d", offset, count);
    sites += text;
  }
  for (const auto& [code, count] : stopsByCode)
    codes += " " + std::to_string(code) + "=" + std::to_string(count);
  std::printf(
      "[ swept    ] %s: %d injected faults, %d ignored by design\n"
      "[ swept    ] stops by offset:%s\n[ swept    ] stops by code:%s\n",
      GetParam().label, runs, ignored, sites.c_str(), codes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ErrorSweep, ::testing::ValuesIn(setups),
                         [](const auto& info) { return info.param.label; });

}  // namespace

namespace {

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
    EXPECT_EQ(outcome.report, failureReport(101, c.site)) << when;
    EXPECT_EQ(scenario.checkLogs(0, when), "");
    EXPECT_EQ(scenario.checkRecovery(when), "");
  }
}

}  // namespace

#include "console/run_stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "capture.h"
#include "console/console.h"

namespace {

using ::testing::ExitedWithCode;

// The child's standard output goes to a file, so the parent can read the
// failure report byte for byte after the child has ended.
void sendStandardOutputTo(const char* path) {
  int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, 1);
  ::close(file);
}

class RunStopDeathTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
};

// In line mode the stop ends the unfinished line, so that a report sent to
// the same file starts a line of its own; on the screen the report follows
// the text where it stopped.
TEST_F(RunStopDeathTest, FailureReportGoesToStandardOutputWithItsSite) {
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        sendStandardOutputTo("report");
        write({"* cleaned -> Gone"});
        pendingIoError = 2;
        checkIo(CheckSite::openLog);
      },
      ExitedWithCode(2), "^\\* cleaned -> Gone\n$");
  EXPECT_EQ(readFile("report"), "Runtime error 002 at 0000:0185.\r\n");
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::screen, 80);
        write({"* cleaned -> Gone"});
        runError(2, CheckSite::openLog);
      },
      ExitedWithCode(2), "^\\* cleaned -> Gone$");
}

TEST_F(RunStopDeathTest, ReportShowsTheLowEightBitsOfTheCode) {
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        sendStandardOutputTo("report");
        runError(0x120, CheckSite::replaceLog);
      },
      ExitedWithCode(0x20), "");
  EXPECT_EQ(readFile("report"), "Runtime error 032 at 0000:0284.\r\n");
}

TEST_F(RunStopDeathTest, HaltWritesNoReport) {
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        sendStandardOutputTo("report");
        haltRun(100);
      },
      ExitedWithCode(100), "");
  EXPECT_EQ(readFile("report"), "");
}

TEST_F(RunStopDeathTest, PendingBreakTakesOverAFailureStop) {
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        sendStandardOutputTo("report");
        breakPending = 1;
        runError(5, CheckSite::openLog);
      },
      ExitedWithCode(255), "^\\^C\n$");
  EXPECT_EQ(readFile("report"), "");
}

TEST(CheckSites, EachSiteHasAnOffsetOfItsOwnInEnumerationOrder) {
  std::set<std::uint16_t> offsets;
  for (std::size_t i = 0; i < checkSiteCount; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(checkSites[i].site), i);
    EXPECT_TRUE(offsets.insert(checkSites[i].offset).second)
        << checkSites[i].operation;
  }
}

// A sysop reads a report with the README's table; it must name every site.
TEST(CheckSites, TheReadmeListsEveryOffset) {
  std::string readme = readFile(QUORVEX_SOURCE_DIR "/README.md");
  for (std::size_t i = 0; i < checkSiteCount; ++i) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "`0000:%04X`", checkSites[i].offset);
    EXPECT_NE(readme.find(std::string("| ") + shown + " | " +
                          checkSites[i].operation + " |"),
              std::string::npos)
        << shown;
  }
}

}  // namespace

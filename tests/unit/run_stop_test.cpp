#include "console/run_stop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "capture.h"
#include "console/console.h"

using namespace quorvex;

namespace {

using ::testing::ExitedWithCode;

// The child's standard output goes to a file, so the parent can read the
// failure report byte for byte after the child has ended.
void sendStandardOutputTo(const char* path) {
  int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, 1);
  ::close(file);
}

struct StopCase {
  const char* label;
  ConsoleMode mode;
  void (*stop)();
  int status;
  const char* console;  // a regular expression over standard error
  const char* report;   // standard output
};

// In line mode the stop ends the unfinished line, so that a report sent to
// the same file starts a line of its own; on the screen the report follows
// the text where it stopped.
const StopCase stopCases[] = {
    {"a pending failure, after console text in line mode", ConsoleMode::line,
     [] {
       write({"* cleaned -> Gone"});
       pendingIoError = 2;
       checkIo(CheckSite::openLog);
     },
     2, "^\\* cleaned -> Gone\n$", "Runtime error 002 at 0000:0185.\r\n"},
    {"a failure, after console text on the screen", ConsoleMode::screen,
     [] {
       write({"* cleaned -> Gone"});
       runError(2, CheckSite::openLog);
     },
     2, "^\\* cleaned -> Gone$", "Runtime error 002 at 0000:0185.\r\n"},
    {"a code past 255: its low eight bits", ConsoleMode::line,
     [] { runError(0x120, CheckSite::replaceLog); }, 0x20, "^$",
     "Runtime error 032 at 0000:0284.\r\n"},
    {"a halt: no report", ConsoleMode::line, [] { haltRun(100); }, 100, "^$",
     ""},
    {"a pending break takes over a failure", ConsoleMode::line,
     [] {
       breakPending = 1;
       runError(5, CheckSite::openLog);
     },
     255, "^\\^C\n$", ""},
};

class RunStopDeathTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
};

TEST_F(RunStopDeathTest, EachStopEndsWithItsStatusConsoleAndReport) {
  for (const StopCase& c : stopCases) {
    EXPECT_EXIT(
        {
          bindConsoleTo(c.mode, 80);
          sendStandardOutputTo("report");
          c.stop();
        },
        ExitedWithCode(c.status), c.console)
        << c.label;
    EXPECT_EQ(readFile("report"), c.report) << c.label;
  }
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

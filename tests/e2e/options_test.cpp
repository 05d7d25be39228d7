// The three words that are not a node: --help, --version and --dry-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "capture.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    tree.uploads({"Gone", "Sysop", "Lost"});
    tree.downloads({"jane doe"});
  }

  RunResult run(const std::vector<std::string>& arguments) {
    return runQuorvex(arguments, tree.environment(), tree.workDirectory);
  }

  Tree tree;
};

TEST_F(OptionsTest, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
  RunResult help = run({"--help", "1"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.report.rfind("Usage: quorvex <node>\n", 0), 0u) << help.report;
  EXPECT_EQ(help.console, "");
  RunResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.report,
                               std::regex("quorvex [0-9]+\\.[0-9]+\\.[0-9]+ "
                                          "\\(v1\\.o\\)\n")))
      << version.report;
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"),
            (Names{"Gone", "Sysop", "Lost"}));
}

TEST_F(OptionsTest, OtherWordsWithHyphensAreNodes) {
  RunResult result = run({"--Help"});
  EXPECT_EQ(result.status, 100);
  EXPECT_NE(result.console.find("* Could not find C:\\BBS\\config.--Help\n"),
            std::string::npos);
}

TEST_F(OptionsTest, DryRunShowsTheRealRunsLinesAndChangesNoFile) {
  std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), past, 0);

  RunResult dry = run({"--dry-run", "1"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload);
  struct stat info;
  ASSERT_EQ(::stat(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  EXPECT_TRUE(fs::is_empty(tree.workDirectory));

  RunResult real = run({"1"});
  EXPECT_EQ(real.status, 0);
  std::string dryLines = afterBanner(dry.console);
  std::string notice = "* Dry run: no file will be changed.\n";
  ASSERT_EQ(dryLines.rfind(notice, 0), 0u) << dryLines;
  EXPECT_EQ(dryLines.substr(notice.size()), afterBanner(real.console));
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
}

TEST_F(OptionsTest, DryRunMeetsTheFailuresOfReading) {
  fs::remove(tree.path("BBS/LOGS/DOWNLOAD.DAT"));
  RunResult result = run({"--dry-run", "1"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.report, "Runtime error 002 at 0000:0185.\r\n");
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"),
            (Names{"Gone", "Sysop", "Lost"}));
}

// Traced, a dry run makes no call that could change a file: no creation,
// no write but to the console, no truncation, rename or deletion.
TEST_F(OptionsTest, DryRunMakesNoCallThatChangesAFile) {
  if (::access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "strace is not installed";
  std::string trace = tree.root + "/trace";
  std::string command =
      "cd " + tree.workDirectory + " && env QUORVEX_DRIVE_C=" + tree.root +
      " SYSTEM='C:\\BBS' /usr/bin/strace -f -qq -o " + trace +
      " -e trace=%file,%desc " QUORVEX_BINARY " --dry-run 1 >/dev/null 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string calls = readFile(trace);
  ASSERT_NE(calls.find("UPLOAD.DAT"), std::string::npos);
  std::regex changing(
      "(O_CREAT|O_TRUNC|\\b(rename|renameat2?|unlink|unlinkat|ftruncate|"
      "truncate|fchmod|fchown|fsync)\\(|\\b(p?write|writev)\\([03-9])");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(calls, found, changing)) << found.str(0);
}

}  // namespace

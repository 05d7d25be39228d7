// The options --help, --version and --dry-run, anywhere on the command line;
// "--", after which the next word is the node; and every other word that
// begins with "--", which is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "capture.h"
#include "tracer.h"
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

// --help wins over every other word, then --version, wherever they stand.
TEST_F(OptionsTest, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--help", "1"},
           {"1", "--help"},
           {"--version", "--help"},
           {"--dry", "1", "--dry-run", "--help"}}) {
    RunResult help = run(arguments);
    EXPECT_EQ(help.status, 0) << arguments.back();
    EXPECT_EQ(help.report.rfind("Usage: quorvex <node>\n", 0), 0u)
        << help.report;
    EXPECT_EQ(help.console, "") << arguments.back();
  }
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"1", "--dry-run", "--version"},
                                             {"--version", "--x"}}) {
    RunResult version = run(arguments);
    EXPECT_EQ(version.status, 0) << arguments.back();
    EXPECT_TRUE(std::regex_match(version.report,
                                 std::regex("quorvex [0-9]+\\.[0-9]+\\.[0-9]+ "
                                            "\\(v1\\.o\\)\n")))
        << version.report;
    EXPECT_EQ(version.console, "") << arguments.back();
  }
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"),
            (Names{"Gone", "Sysop", "Lost"}));
}

// A mistyped option, before or after the node, must neither become a node
// nor let a real run go ahead without the option.
TEST_F(OptionsTest, UnknownOptionsEndWith100NamingTheWord) {
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;  // the word as the console draws it
  };
  const Case cases[] = {
      {{"1", "--dry"}, "--dry"},
      {{"--Help"}, "--Help"},  // options are spelled in small letters
      {{"--dry-run=yes", "1"}, "--dry-run=yes"},
      {{"1", "---", "--x"}, "---"},
      {{"--caf\x82", "1"}, "--caf\xc3\xa9"},
      // The 127-character cut leaves "--" of --dry-run: no end of options.
      {{"1", std::string(122, 'n'), "--dry-run"}, "--"},
      // ... or takes it away whole, which once made a real run.
      {{"1", std::string(124, 'n'), "--dry-run"}, "--dry-run"},
      {{"1", "--max-remove=5O"}, "--max-remove=5O"},
  };
  std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
  for (const Case& c : cases) {
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.status, 100) << c.shown;
    EXPECT_EQ(afterBanner(result.console),
              "quorvex: unknown option '" + c.shown +
                  "'\n* Syntax: Quorvex.Exe <Node>\n");
    EXPECT_EQ(result.report, "") << c.shown;
  }
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload);
  EXPECT_TRUE(fs::is_empty(tree.workDirectory));
}

TEST_F(OptionsTest, TheNodeIsTheFirstWordThatIsNoOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string node;
  };
  const Case cases[] = {
      {{"-x", "--dry-run"}, "-x"},  // one hyphen makes no option
      {{"--", "--x"}, "--x"},
      {{"--", "--help"}, "--help"},
      {{"--dry-run", "--", "--"}, "--"},
  };
  for (const Case& c : cases) {
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.status, 100) << c.node;
    EXPECT_NE(result.console.find("* Could not find C:\\BBS\\config." + c.node +
                                  "\n"),
              std::string::npos)
        << result.console;
  }
}

TEST_F(OptionsTest, WordsAfterTheEndOfOptionsAreNeverOptions) {
  RunResult result = run({"--", "1", "--dry-run", "--x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.console).rfind("*** Reading Users.Dat ***\n", 0),
            0u)
      << result.console;
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
}

TEST_F(OptionsTest, DryRunShowsTheRealRunsLinesAndChangesNoFile) {
  std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), past, 0);

  std::vector<std::string> dryLines;
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--dry-run", "1"}, {"1", "--dry-run"}, {"1", "2", "--dry-run"}}) {
    RunResult dry = run(arguments);
    EXPECT_EQ(dry.status, 0) << arguments[0];
    EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload);
    struct stat info;
    ASSERT_EQ(::stat(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << arguments[0];
    EXPECT_TRUE(fs::is_empty(tree.workDirectory)) << arguments[0];
    dryLines.push_back(afterBanner(dry.console));
  }

  RunResult real = run({"1"});
  EXPECT_EQ(real.status, 0);
  // The real run's lines, each pass's last one followed by its count.
  std::string foreseen = afterBanner(real.console);
  for (auto [last, count] :
       {std::pair{"* Done cleaning Upload.Dat..\n", "2 of 3"},
        std::pair{"* No users to clean!\n", "0 of 1"}}) {
    std::size_t at = foreseen.find(last);
    ASSERT_NE(at, std::string::npos) << foreseen;
    foreseen.insert(at + std::strlen(last), std::string("* Dry run: ") + count +
                                                " records would be removed.\n");
  }
  std::string notice = "* Dry run: no file will be changed.\n";
  for (const std::string& lines : dryLines) {
    ASSERT_EQ(lines.rfind(notice, 0), 0u) << lines;
    EXPECT_EQ(lines.substr(notice.size()), foreseen);
  }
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

// Traced, a dry run makes no call that could change a file: no open for
// writing (on an overlay that copies the file up), no creation,
// no write but to the console (descriptors 1 and 2), no copy within the
// system, no truncation, new name, rename or deletion, no change of mode,
// owner or attributes, no flush.
TEST_F(OptionsTest, DryRunMakesNoCallThatChangesAFile) {
  REQUIRE_STRACE();
  std::string calls;
  RunResult result =
      traceQuorvex("%file,%desc", {"--dry-run", "1"}, tree.environment(),
                   tree.workDirectory, &calls);
  EXPECT_EQ(result.status, 0);
  ASSERT_NE(calls.find("UPLOAD.DAT"), std::string::npos);
  std::regex changing(
      "O_RDWR|O_WRONLY|O_CREAT|O_TRUNC|"
      "\\b(rename|renameat2?|unlink|unlinkat|link|linkat|symlink|symlinkat|"
      "mkdir|mkdirat|truncate|ftruncate|fallocate|chmod|fchmod|fchmodat|chown|"
      "fchown|lchown|fchownat|setxattr|lsetxattr|fsetxattr|fsync|fdatasync|"
      "sync_file_range|copy_file_range|sendfile|splice)\\(|"
      "\\b(write|writev|pwrite64|pwritev|pwritev2)\\((?![12],)");
  std::smatch found;
  EXPECT_FALSE(std::regex_search(calls, found, changing)) << found.str(0);
}

// Traced, a run refused for an unknown option after a node that exists
// opens none of the BBS's files nor any file of the working directory.
TEST_F(OptionsTest, UnknownOptionOpensNoFile) {
  REQUIRE_STRACE();
  std::string opens;
  RunResult result =
      traceQuorvex("open,openat,creat", {"1", "--dry"}, tree.environment(),
                   tree.workDirectory, &opens);
  EXPECT_EQ(result.status, 100);
  EXPECT_NE(result.console.find("\nquorvex: unknown option '--dry'\n"),
            std::string::npos)
      << result.console;
  expectOnlySystemFilesOpened(opens);
}

}  // namespace

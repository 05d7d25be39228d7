// The options an unattended schedule runs with: the removal limit, the
// summary, the quiet run and the explanation of a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace fs = std::filesystem;

namespace {

RunResult runIn(const Tree& tree, const std::vector<std::string>& arguments) {
  return runQuorvex(arguments, tree.environment(), tree.workDirectory);
}

struct LimitCase {
  const char* shown;
  Names users;
  Names uploads;
  std::vector<std::string> limits;
  bool stopped;
  const char* counted;  // "removed of read", when stopped
};

Names numbered(const char* prefix, int count) {
  Names names;
  for (int i = 0; i < count; ++i)
    names.push_back(prefix + std::to_string(i));
  return names;
}

// Ten uploads, of which the first `gone` have users no longer in users.dat.
Names uploadsWithGone(int gone) {
  Names names = numbered("Gone ", gone);
  for (const std::string& kept : numbered("User ", 10 - gone))
    names.push_back(kept);
  return names;
}

// Each limit at its edge, alone and together, dry and real: a pass over it
// changes nothing and shows nothing of its removals, and the dry run stops
// where the real one does.
TEST(RemovalLimit, StopsAPassOverItsLimitsBeforeAnythingIsMade) {
  const Names users = numbered("User ", 10);
  const LimitCase cases[] = {
      {"N removed, N allowed",
       users,
       uploadsWithGone(3),
       {"--max-remove=3"},
       false,
       ""},
      {"N+1 removed",
       users,
       uploadsWithGone(4),
       {"--max-remove=3"},
       true,
       "4 of 10"},
      {"40% of 10 at 40%",
       users,
       uploadsWithGone(4),
       {"--max-remove=40%"},
       false,
       ""},
      {"50% of 10 at 40%",
       users,
       uploadsWithGone(5),
       {"--max-remove=40%"},
       true,
       "5 of 10"},
      // 1 of 3 is 33.3%: over 33%, within 34%.
      {"1 of 3 at 33%",
       {"Kept"},
       {"Gone", "Kept", "Kept"},
       {"--max-remove=33%"},
       true,
       "1 of 3"},
      {"1 of 3 at 34%",
       {"Kept"},
       {"Gone", "Kept", "Kept"},
       {"--max-remove=34%"},
       false,
       ""},
      // With both, only a pass over both stops.
      {"over N only",
       users,
       uploadsWithGone(5),
       {"--max-remove=4", "--max-remove=50%"},
       false,
       ""},
      {"over P only",
       users,
       uploadsWithGone(5),
       {"--max-remove=5", "--max-remove=40%"},
       false,
       ""},
      {"over both",
       users,
       uploadsWithGone(5),
       {"--max-remove=4", "--max-remove=40%"},
       true,
       "5 of 10"},
      // A log of one record is 100% gone, yet within N.
      {"1 of 1 at 50%",
       {"Kept"},
       {"Gone"},
       {"--max-remove=50%"},
       true,
       "1 of 1"},
      {"1 of 1 at 50% or 1",
       {"Kept"},
       {"Gone"},
       {"--max-remove=50%", "--max-remove=1"},
       false,
       ""},
      // No user at all is a users.dat gone wrong, whatever the limits.
      {"no user",
       {},
       {"Gone"},
       {"--max-remove=100", "--max-remove=100%"},
       true,
       "1 of 1"},
      {"no user, empty log", {}, {}, {"--max-remove=0"}, false, ""},
  };
  for (const LimitCase& c : cases) {
    Tree tree;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users(c.users);
    tree.uploads(c.uploads);
    tree.downloads({});
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
    for (bool dry : {true, false}) {
      std::vector<std::string> arguments = c.limits;
      arguments.push_back("1");
      if (dry)
        arguments.push_back("--dry-run");
      RunResult result = runIn(tree, arguments);
      std::string lines = afterBanner(result.console);
      std::string shown = std::string(c.shown) + (dry ? ", dry" : ", real");
      EXPECT_EQ(result.report, "") << shown;
      EXPECT_TRUE(fs::is_empty(tree.workDirectory)) << shown;
      if (!c.stopped) {
        EXPECT_EQ(result.status, 0) << shown << "\n" << lines;
        continue;
      }
      EXPECT_EQ(result.status, 99) << shown;
      std::string expected =
          std::string(dry ? "* Dry run: no file will be changed.\n" : "") +
          "*** Reading Users.Dat ***\nRead users : " +
          std::to_string(c.users.size()) +
          " total\n*** Cleaning UpLoad.Dat ***\n* Not cleaned: " + c.counted +
          " records would be removed, more than --max-remove allows.\n";
      EXPECT_EQ(lines, expected) << shown;
      EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload) << shown;
    }
  }
}

class ScheduleOptionsTest : public ::testing::Test {
 protected:
  ScheduleOptionsTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    tree.uploads({"Gone", "Sysop", "Lost"});
    tree.downloads({"jane doe"});
  }

  Tree tree;
};

// What a quiet run leaves is what a schedule's log needs: the summary, the
// dry run's notice and counts, the limit's line.
TEST_F(ScheduleOptionsTest, QuietRunShowsOnlyItsSummaryLineForLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {{"--quiet", "--summary", "--dry-run", "1"},
       0,
       "* Dry run: no file will be changed.\n"
       "* Dry run: 2 of 3 records would be removed.\n"
       "* Dry run: 0 of 1 records would be removed.\n"},
      {{"--quiet", "--summary", "--max-remove=1", "1"},
       99,
       "* Not cleaned: 2 of 3 records would be removed, more than "
       "--max-remove allows.\n"},
      {{"--quiet", "--summary", "1"},
       0,
       "* Removed 2 of 3 records.\n* Removed 0 of 1 records.\n"},
      {{"--quiet", "1"}, 0, ""},
      {{"--quiet", "--summary", "1"},
       0,
       "* Removed 0 of 1 records.\n* Removed 0 of 1 records.\n"},
      {{"--quiet", "--x", "1"},
       100,
       "quorvex: unknown option '--x'\n* Syntax: Quorvex.Exe <Node>\n"},
  };
  for (const Case& c : cases) {
    RunResult result = runIn(tree, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments[1];
    EXPECT_EQ(result.console, c.console) << c.arguments[1];
    EXPECT_EQ(result.report, "");
  }
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
}

TEST_F(ScheduleOptionsTest, SummaryFollowsEachPassOfARealRun) {
  RunResult result = runIn(tree, {"--summary", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.console),
            "*** Reading Users.Dat ***\n"
            "Read users : 2 total\n"
            "*** Cleaning UpLoad.Dat ***\n"
            "* cleaned -> Gone\n"
            "* cleaned -> Lost\n"
            "* Done cleaning Upload.Dat..\n"
            "* Removed 2 of 3 records.\n"
            "\n"
            "*** Cleaning DownLoad.Dat ***\n"
            "* No users to clean!\n"
            "* Removed 0 of 1 records.\n"
            "\n"
            "Thank you for using choosing a VARN product.\n");
}

// The report stays as it is; the line after it names the file the failed
// operation was given, as the host resolved it, and why.
TEST_F(ScheduleOptionsTest, ExplainNamesTheFileAndTheReasonOfEachFailure) {
  struct Case {
    const char* shown;
    void (*prepare)(Tree* tree);
    std::string report;
    std::string file;  // relative to the tree
    std::string reason;
    std::vector<std::string> prefix = {};
  };
  const Case cases[] = {
      {"missing users.dat",
       [](Tree* t) { fs::remove(t->path("BBS/DATA/USERS.DAT")); },
       "Runtime error 002 at 0000:00A4.\r\n", "BBS/DATA/users.dat",
       "No such file or directory (open users.dat)"},
      {"missing download log",
       [](Tree* t) { fs::remove(t->path("BBS/LOGS/DOWNLOAD.DAT")); },
       "Runtime error 002 at 0000:0185.\r\n", "BBS/LOGS/download.dat",
       "No such file or directory (open the transfer log)"},
      {"a log marked read-only",
       [](Tree* t) {
         fs::permissions(t->path("BBS/LOGS/UPLOAD.DAT"),
                         fs::perms::owner_read | fs::perms::group_read);
       },
       "Runtime error 005 at 0000:0185.\r\n", "BBS/LOGS/UPLOAD.DAT",
       "refused: the file is marked read-only, is a link, or is one the run "
       "must not change (open the transfer log)"},
      {"a log cut within a record",
       [](Tree* t) {
         fs::resize_file(t->path("BBS/LOGS/UPLOAD.DAT"), 151 * 3 - 1);
       },
       "Runtime error 100 at 0000:01D8.\r\n", "BBS/LOGS/UPLOAD.DAT",
       "fewer bytes than a record were left (read a transfer record)"},
      {"a directory at the temporary file's name",
       [](Tree* t) { fs::create_directory(t->workDirectory + "/upload.1"); },
       "Runtime error 005 at 0000:01A2.\r\n", "node/upload.1",
       "refused: the file is marked read-only, is a link, or is one the run "
       "must not change (create the temporary file)"},
      {"a log with a second name",
       [](Tree* t) {
         t->uploads({"Gone", "Sysop"});
         fs::create_hard_link(t->path("BBS/LOGS/UPLOAD.DAT"),
                              t->path("BBS/LOGS/OTHER.DAT"));
       },
       "Runtime error 005 at 0000:0284.\r\n", "BBS/LOGS/UPLOAD.DAT",
       "refused: the file is marked read-only, is a link, or is one the run "
       "must not change (put the cleaned log in place of the old one)"},
      // The kept records wait in the buffer until the flush.
      {"a file-size limit",
       [](Tree* t) {
         Names names = {"Gone"};
         names.insert(names.end(), 100, "Sysop");
         t->uploads(names);
       },
       "Runtime error 101 at 0000:0246.\r\n",
       "node/upload.1",
       "File too large (flush the temporary file to the disk)",
       {"/usr/bin/prlimit", "--fsize=10000"}},
  };
  for (const Case& c : cases) {
    Tree each;
    each.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    each.users({"Sysop"});
    // Nothing to remove: the run without --explain changes nothing either.
    each.uploads({"Sysop", "Sysop", "Sysop"});
    each.downloads({"Sysop"});
    c.prepare(&each);
    RunResult plain =
        runQuorvex({"1"}, each.environment(), each.workDirectory, c.prefix);
    RunResult explained = runQuorvex({"--explain", "1"}, each.environment(),
                                     each.workDirectory, c.prefix);
    EXPECT_EQ(plain.report, c.report) << c.shown;
    EXPECT_EQ(explained.report, c.report) << c.shown;
    EXPECT_EQ(explained.status, plain.status) << c.shown;
    ASSERT_EQ(explained.console.rfind(plain.console, 0), 0u) << c.shown;
    EXPECT_EQ(explained.console.substr(plain.console.size()),
              "quorvex: " + each.root + "/" + c.file + ": " + c.reason + "\n")
        << c.shown;
  }
}

// A name from the system reaches the terminal or the log as stored text
// does: a control byte is drawn, never sent.
TEST(Explain, DrawsTheControlBytesOfTheNameItShows) {
  Tree tree;
  fs::create_directory(tree.path("BBS/\x1b[2J"));
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\\x1b[2J");
  tree.users({"Sysop"});
  RunResult result = runIn(tree, {"--explain", "1"});
  EXPECT_EQ(result.status, 2);
  std::string drawn = tree.root + "/BBS/\xe2\x86\x90[2J/upload.dat";
  EXPECT_NE(result.console.find("quorvex: " + drawn +
                                ": No such file or directory (open the "
                                "transfer log)\n"),
            std::string::npos)
      << result.console;
  EXPECT_EQ(result.console.find('\x1b'), std::string::npos);
}

}  // namespace

// The real program on small BBS trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "capture.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program on a small tree and compares what it leaves behind: exit status, console
// text, report and the bytes on disk. The fixture's tree has a user for every name in its logs, so
// a test changes just the files it is about, and does so before the run. The records that stay
// pass through a temporary file such as upload.1 in the working directory, so that directory is
// checked too: empty after a finished pass, still holding the file after some stops.
const char* const noUsersToClean =
    "*** Reading Users.Dat ***\n"
    "Read users : 2 total\n"
    "*** Cleaning UpLoad.Dat ***\n"
    "* No users to clean!\n"
    "\n"
    "*** Cleaning DownLoad.Dat ***\n"
    "* No users to clean!\n"
    "\n"
    "Thank you for using choosing a VARN product.\n";

// GoogleTest builds a new fixture for each test, so changes to one tree do not reach the next
// test. noUsersToClean fits this tree: it counts two users, and "JANE DOE" and "jane doe" both
// match "Jane Doe".
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    tree.uploads({"Sysop", "JANE DOE"});
    tree.downloads({"jane doe"});
  }

  RunResult run(const std::vector<std::string>& arguments = {"1"}) {
    return runQuorvex(arguments, tree.environment(), tree.workDirectory);
  }

  bool workDirectoryIsEmpty() const { return fs::is_empty(tree.workDirectory); }

  Tree tree;
};

// A word of blanks alone counts as no node and gets the same answer as an empty command line.
TEST_F(RunTest, WithoutANodeShowsTheUsageLine) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"  \t"}}) {
    RunResult result = run(arguments);
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(afterBanner(result.console), "* Syntax: Quorvex.Exe <Node>\n");
    EXPECT_EQ(result.report, "");
  }
}

TEST_F(RunTest, NothingToRemoveLeavesTheLogsByteForByteAndUntouched) {
  // Equal bytes alone would not reveal a rewrite. With the modification time set far back, a log
  // that was written again or replaced would show a newer one.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), past, 0);
  std::string before = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));

  RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.console), noUsersToClean);
  EXPECT_EQ(result.report, "");
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), before);
  struct stat info;
  ASSERT_EQ(::stat(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  EXPECT_TRUE(workDirectoryIsEmpty());
}

// Of the seven upload records, places 1, 2, 4 and 6 stay. Plain letters match in either case, but
// "caf\x90" (É) does not match the user's "caf\x82" (é), and the trailing blank makes "Jane Doe "
// another name.
TEST_F(RunTest, RemovesOrphanedRecordsKeepingTheRestInOrder) {
  // The user's name goes on with " and then some" and the record's with "!", yet they match: what
  // follows the thirtieth character does not count.
  std::string thirty = "A Name Of Exactly Thirty Chars";
  tree.users({"Sysop", "Jane Doe", "caf\x82", thirty + " and then some"});
  tree.uploads({"Gone", "sysop", "CAF\x82", "caf\x90", thirty + "!",
                "Jane Doe ", "JANE DOE"});
  tree.downloads({"Gone", "Lost"});
  ::chmod(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), 0640);

  RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.console),
            "*** Reading Users.Dat ***\n"
            "Read users : 4 total\n"
            "*** Cleaning UpLoad.Dat ***\n"
            "* cleaned -> Gone\n"
            "* cleaned -> caf\u00C9\n"
            "* cleaned -> Jane Doe \n"
            "* Done cleaning Upload.Dat..\n"
            "\n"
            "*** Cleaning DownLoad.Dat ***\n"
            "* cleaned -> Gone\n"
            "* cleaned -> Lost\n"
            "* Done cleaning Download.Dat..\n"
            "\n"
            "Thank you for using choosing a VARN product.\n");
  // The numbers are the records' places before the run, so the gaps at 0, 3 and 5 show that
  // survivors are carried over unchanged, not renumbered.
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")),
            transferRecord("sysop", 1) + transferRecord("CAF\x82", 2) +
                transferRecord(thirty + "!", 4) +
                transferRecord("JANE DOE", 6));
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")), "");
  struct stat info;
  ASSERT_EQ(::stat(tree.path("BBS/LOGS/UPLOAD.DAT").c_str(), &info), 0);
  // The cleaned log must keep the permissions set before the run, not get those of a newly created
  // file.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(workDirectoryIsEmpty());
}

// Having no users is not a failure: every record is then an orphan.
TEST_F(RunTest, EmptyUserFileEmptiesBothLogs) {
  tree.users({});
  RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("Read users : 0 total\n"), std::string::npos);
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), "");
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")), "");
}

TEST_F(RunTest, NameLongerThanTheRecordShowsOnlyTheBytesInsideIt) {
  std::string log = transferRecord("Gone", 0);
  // Gives the name a length of 255, more than the record has room for after this byte.
  log[79] = static_cast<char>(255);
  writeFile(tree.path("BBS/LOGS/UPLOAD.DAT"), log);
  RunResult result = run();
  EXPECT_EQ(result.status, 0);
  std::size_t start = result.console.find("* cleaned -> Gone");
  ASSERT_NE(start, std::string::npos);
  // 13 is the length of "* cleaned -> ", so this takes the name up to the line feed.
  std::string shown = result.console.substr(
      start + 13, result.console.find('\n', start) - start - 13);
  int glyphs = 0;
  // The console text is UTF-8, so continuation bytes (10xxxxxx) are skipped: 0xC3 0xA9 counts
  // once, for 0xC3.
  for (char c : shown)
    glyphs += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(glyphs, 71);
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), "");
}

// The exit status repeats the number in the report. "Gone" staying in the download log shows that
// the second pass never began.
TEST_F(RunTest, MissingUploadLogStopsBeforeTheDownloadLog) {
  fs::remove(tree.path("BBS/LOGS/UPLOAD.DAT"));
  tree.downloads({"Gone"});
  RunResult result = run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.report, "Runtime error 002 at 0000:0185.\r\n");
  EXPECT_EQ(afterBanner(result.console),
            "*** Reading Users.Dat ***\n"
            "Read users : 2 total\n"
            "*** Cleaning UpLoad.Dat ***\n");
  EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), Names{"Gone"});
}

// A failure in the second pass does not undo the first: the upload log has already lost its
// orphan.
TEST_F(RunTest, MissingDownloadLogStopsAfterTheUploadLogIsCleaned) {
  tree.uploads({"Gone", "Sysop"});
  fs::remove(tree.path("BBS/LOGS/DOWNLOAD.DAT"));
  RunResult result = run();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.report, "Runtime error 002 at 0000:0185.\r\n");
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"});
  EXPECT_EQ(result.console.find("Thank you"), std::string::npos);
  EXPECT_TRUE(workDirectoryIsEmpty());
}

TEST_F(RunTest, PartialTrailingRecordStopsAfterEveryWholeRecordIsShown) {
  // Enough records that the filter's batches do not end with them.
  Names names;
  // Places 0, 3 and so on to 36 are orphans, so the last whole record has a removal message that
  // must appear before "xyz" stops the run.
  for (int i = 0; i < 37; ++i)
    names.push_back(i % 3 == 0 ? "Gone " + std::to_string(i) : "Sysop");
  writeFile(tree.path("BBS/LOGS/UPLOAD.DAT"), transferLog(names) + "xyz");
  RunResult result = run();
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.report, "Runtime error 100 at 0000:01D8.\r\n");
  // Every whole record was filtered, and reported, before the stop.
  std::string console = afterBanner(result.console);
  // The stop ends the last message's line: a report in the same file starts
  // a line of its own.
  EXPECT_EQ(console.substr(console.size() - 42),
            "* cleaned -> Gone 33\n* cleaned -> Gone 36\n")
      << console;
}

// With an empty partialRecord the run finishes and the kept records are the new log; otherwise it
// stops with 100 and they are looked for in the temporary file.
struct DeferredCopyCase {
  const char* label;
  Names upload;
  std::string partialRecord;  // after the last whole one: the run stops
  std::vector<int> kept;      // the records that pass, by their place
};

// While every record is kept the temporary file is not written; the records
// before the first drop are copied from the log when it comes. After a
// stop the log is as it was, and the temporary file holds what passed so
// far, whether or not a record was dropped before.
TEST_F(RunTest, RecordsKeptBeforeTheFirstDropAreCopiedFromTheLog) {
  Names sysops(40, "Sysop");
  Names everyThirdGone;
  std::vector<int> notThird;
  for (int i = 0; i < 37; ++i) {
    everyThirdGone.push_back(i % 3 == 0 ? "Gone " + std::to_string(i)
                                        : "Sysop");
    if (i % 3 != 0)
      notThird.push_back(i);
  }
  std::vector<int> allForty;
  for (int i = 0; i < 40; ++i)
    allForty.push_back(i);
  // In the first case the first drop is at place 3, so places 0 to 2 are copied from the log and
  // place 4 follows them.
  const DeferredCopyCase cases[] = {
      {"kept, a drop, kept",
       {"Sysop", "Jane Doe", "sysop", "Gone", "Jane Doe"},
       "",
       {0, 1, 2, 4}},
      {"kept only, then a stop", sysops, "xyz", allForty},
      {"drops, then a stop", everyThirdGone, "xyz", notThird},
  };
  for (const DeferredCopyCase& c : cases) {
    std::string log = transferLog(c.upload) + c.partialRecord;
    writeFile(tree.path("BBS/LOGS/UPLOAD.DAT"), log);
    std::string kept;
    for (int place : c.kept)
      kept += transferRecord(c.upload[static_cast<std::size_t>(place)], place);
    RunResult result = run();
    std::string temporary = tree.workDirectory + "/upload.1";
    if (c.partialRecord.empty()) {
      EXPECT_EQ(result.status, 0) << c.label;
      EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), kept) << c.label;
      EXPECT_TRUE(workDirectoryIsEmpty()) << c.label;
    } else {
      EXPECT_EQ(result.status, 100) << c.label;
      EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), log) << c.label;
      EXPECT_EQ(readFile(temporary), kept) << c.label;
    }
    // A stopped run leaves this file, which must not meet the next case. After a finished run
    // there is none, which fs::remove does not treat as an error.
    fs::remove(temporary);
  }
}

// consoleAfterBanner is compared only when status is not 0; a successful run is held to
// noUsersToClean instead.
struct ConfigCase {
  const char* label;
  std::vector<std::string> environment;  // besides the drive mapping
  bool present;                          // CONFIG.7 is there
  bool readOnly;
  // Only the sign is used: below zero drops the last byte, above zero appends one.
  int sizeChange;  // bytes added to or taken from the record
  int status;
  std::string consoleAfterBanner;
  std::string report;
};

TEST_F(RunTest, NodeConfigurationCases) {
  std::string message2 =
      "  Maybe it's because you haven't got set your SYSTEM environment\n";
  // With "\config.7" the path has 7 + 80 + 9 = 96 characters, and the message must show them all.
  std::string longSystem = "C:\\BBS\\" + std::string(80, 'x');
  // The variable's name must match exactly, so SYSTEMS and system leave it unset and the path
  // starts at the backslash. Its value may be in either case: c:\bbs finds the same directory. A
  // record one byte short stops the run, while an extra byte is ignored.
  const ConfigCase cases[] = {
      {"missing node",
       {"SYSTEM=C:\\BBS"},
       false,
       false,
       0,
       100,
       "* Could not find C:\\BBS\\config.7\n" + message2,
       ""},
      {"no SYSTEM",
       {"SYSTEMS=C:\\BBS", "system=C:\\BBS"},
       true,
       false,
       0,
       100,
       "* Could not find \\config.7\n" + message2,
       ""},
      {"uncut name",
       {"SYSTEM=" + longSystem},
       true,
       false,
       0,
       100,
       "* Could not find " + longSystem + "\\config.7\n" + message2,
       ""},
      {"read-only",
       {"SYSTEM=C:\\BBS"},
       true,
       true,
       0,
       100,
       "* Could not find C:\\BBS\\config.7\n" + message2,
       ""},
      {"one byte short",
       {"SYSTEM=C:\\BBS"},
       true,
       false,
       -1,
       100,
       "",
       "Runtime error 100 at 0000:0051.\r\n"},
      {"one byte long", {"SYSTEM=c:\\bbs"}, true, false, 1, 0, "", ""},
  };
  for (const ConfigCase& c : cases) {
    std::string config = tree.path("BBS/CONFIG.7");
    fs::remove(config);
    if (c.present) {
      tree.nodeConfig("7", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
      std::string bytes = readFile(config);
      if (c.sizeChange < 0)
        bytes.pop_back();
      if (c.sizeChange > 0)
        bytes += 'x';
      writeFile(config, bytes);
      // A configuration that may be read but not written gets the same message as a missing one.
      if (c.readOnly)
        ::chmod(config.c_str(), 0444);
    }
    // Built here rather than taken from tree.environment(), because each case sets SYSTEM its own
    // way; drive C must still lead to the tree.
    std::vector<std::string> environment = {"QUORVEX_DRIVE_C=" + tree.root};
    environment.insert(environment.end(), c.environment.begin(),
                       c.environment.end());
    RunResult result = runQuorvex({"7"}, environment, tree.workDirectory);
    EXPECT_EQ(result.status, c.status) << c.label;
    EXPECT_EQ(result.report, c.report) << c.label;
    if (c.status == 0)
      EXPECT_EQ(afterBanner(result.console), noUsersToClean) << c.label;
    else
      EXPECT_EQ(afterBanner(result.console), c.consoleAfterBanner) << c.label;
    ::chmod(config.c_str(), 0644);
  }
}

// The count line comes only after the whole user file has been read, so the stray byte keeps it
// from appearing.
TEST_F(RunTest, PartialUserRecordStopsBeforeTheCountLine) {
  writeFile(tree.path("BBS/DATA/USERS.DAT"), userRecord("Sysop") + "x");
  RunResult result = run();
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.report, "Runtime error 100 at 0000:00CE.\r\n");
  EXPECT_EQ(afterBanner(result.console), "*** Reading Users.Dat ***\n");
}

// The run must not write through a link waiting at the temporary name: it stops with 5, and both
// the link's target and the log stay as they were.
TEST_F(RunTest, PlantedLinkAtTheTemporaryNameIsRefused) {
  tree.uploads({"Gone"});
  std::string victim = tree.path("victim");
  writeFile(victim, "precious");
  fs::create_symlink(victim, tree.workDirectory + "/upload.1");
  RunResult result = run();
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.report, "Runtime error 005 at 0000:01A2.\r\n");
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Gone"});
}

// A rename onto the log's own path would replace the link with a plain file, so the result has to
// reach the target.
TEST_F(RunTest, LogThatIsALinkKeepsTheLinkAndItsTargetIsCleaned) {
  fs::create_directories(tree.path("elsewhere"));
  tree.uploads({"Gone", "Sysop"});
  fs::rename(tree.path("BBS/LOGS/UPLOAD.DAT"), tree.path("elsewhere/up.dat"));
  // The link is resolved from BBS/LOGS, so two steps up lead to the root of the tree.
  fs::create_symlink("../../elsewhere/up.dat",
                     tree.path("BBS/LOGS/UPLOAD.DAT"));
  RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(tree.path("BBS/LOGS/UPLOAD.DAT")));
  EXPECT_EQ(tree.namesIn("elsewhere/up.dat"), Names{"Sysop"});
  EXPECT_TRUE(workDirectoryIsEmpty());
}

// The working directory on another file system than the logs: the cleaned
// log is copied beside the log and renamed over it.
TEST_F(RunTest, TemporaryFileOnAnotherFileSystem) {
  struct stat shm, logs;
  // A rename cannot cross file systems. With equal device numbers it would succeed, and the copy
  // would not be tested.
  if (::stat("/dev/shm", &shm) != 0 ||
      ::stat(tree.path("BBS/LOGS").c_str(), &logs) != 0 ||
      shm.st_dev == logs.st_dev)
    GTEST_SKIP() << "no second file system";
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/dev/shm/quorvex-work-XXXXXX";
  std::string work = ::mkdtemp(pattern);
  tree.uploads({"Gone", "Sysop", "Lost", "Jane Doe"});
  RunResult result = runQuorvex({"1"}, tree.environment(), work);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), (Names{"Sysop", "Jane Doe"}));
  EXPECT_TRUE(fs::is_empty(work));
  // The two logs alone may remain; a copy left beside them would be a third entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path("BBS/LOGS")),
                          fs::directory_iterator{}),
            2);
  fs::remove_all(work);
}

}  // namespace

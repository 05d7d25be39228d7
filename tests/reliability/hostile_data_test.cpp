// Hostile and broken data files: each must end with the cleaning or with a
// clear failure code, and nothing from the data may reach the console as a
// control byte or an escape sequence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "screen_model.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// Runs the cleaner on spoiled data trees and compares its exit status, failure report, console
// bytes and logs with what is expected. The first test is driven by a table: a good tree is built,
// one entry spoils it, the run is launched in the tree's working directory, common checks follow
// and then the entry's own check. The second test feeds hostile names to a run on a terminal and
// replays the output through a screen model. The last one builds a huge sparse users file.
// Preparation must come before the snapshots and the launch, since both depend on the spoiled
// state.
enum class Logs { untouched, cleaned, custom };

struct Hostile {
  const char* label;
  std::function<void(Tree&)> prepare;  // spoils a good tree
  int status;
  // A non-zero status may still go with 0 here: the directory at the node configuration ends with
  // 100 and an empty report.
  int site;  // the report's offset, 0 for none
  // With custom, the common checks say nothing about the logs, so such an entry needs its own
  // check to cover them.
  Logs logs;
  // Runs after the common checks and may stay null, in which case the loop skips it.
  std::function<void(const Tree&, const Outcome&)> check = nullptr;
  std::vector<std::string> arguments = {"1"};
};

// Overwrites as many bytes as it is given, so the fields behind keep their offsets as long as the
// bytes end inside the file. An offset beyond the end of the file makes replace throw.
void setField(Tree& tree, std::size_t offset, const std::string& bytes) {
  std::string config = readFile(tree.path("BBS/CONFIG.1"));
  config.replace(offset, bytes.size(), bytes);
  writeFile(tree.path("BBS/CONFIG.1"), config);
}

// Strings in these data files start with a count byte, followed by the characters. The cast keeps
// the low eight bits, so 255 becomes the byte 0xFF and claims 255 characters whatever really
// follows.
std::string lengthByte(int length) {
  return std::string(1, static_cast<char>(length));
}

// The plain remove takes a file or an empty directory; it throws on a directory that still has
// entries.
void replaceByDirectory(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

// The target is stored as given, and a relative one is resolved from the link's own directory. So
// "UPLOAD.DAT" placed at BBS/LOGS/UPLOAD.DAT leads back to itself, and ".." leads to BBS.
void replaceByLink(const std::string& path, const std::string& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

// A directory of the tree whose DOS name, "C:\" and `length` characters,
// holds the logs or the users.
std::string longDirectory(Tree& tree, std::size_t length) {
  std::string name(length, 'L');
  fs::create_directories(tree.path(name));
  return name;
}

// Names that carry terminal controls, a forged removal line, a NUL and
// backspaces, and two that belong to a user whose name has an escape.
const Names hostileUsers = {"Sysop", "Evil\x1b[2J"};
// The last two must survive the cleaning, which shows that names are compared without regard to
// case even around an escape. The name with the NUL needs its explicit length of 8, or the string
// would end after "Nul".
const Names hostileLog = {"\x1b]0;owned\x07",
                          "Bob\r\n* cleaned -> Forged",
                          std::string("Nul\0Name", 8),
                          "Back\b\b\bspace",
                          "Evil\x1b[2J",
                          "evil\x1b[2j"};

TEST(HostileData, EndsCleanedOrWithAClearCode) {
  const std::string name40 = "A User Whose Name Is Forty Characters Lo";
  const Hostile cases[] = {
      {"userDataDir counting 255 over the filler",
       [](Tree& t) { setField(t, 174, lengthByte(255)); }, 2, 0x00A4,
       Logs::untouched},
      {"userDataDir counting 255 over NULs: the name stops at the NUL, a "
       "directory",
       [](Tree& t) {
         // The count is honest here: 11 characters of path and 244 NULs make 255. Only the first
         // NUL can end the name early.
         setField(t, 174,
                  lengthByte(255) + "C:\\BBS\\DATA" + std::string(244, '\0'));
       },
       5, 0x00A4, Logs::untouched},
      {"transferLogDir counting 255 over the filler",
       [](Tree& t) { setField(t, 723, lengthByte(255)); }, 2, 0x0185,
       Logs::untouched},
      {"transferLogDir with a NUL inside",
       [](Tree& t) {
         // The explicit length of 15 covers the 11 path characters, the NUL and "xyz"; without it
         // the constructor would stop at the NUL.
         setField(t, 723,
                  lengthByte(15) + std::string("C:\\BBS\\LOGS\0xyz", 15));
       },
       5, 0x0185, Logs::untouched},
      {"transferUser counting 255: only the bytes inside the record count",
       [&](Tree& t) {
         // This user's name is longer than the forty characters put into the record, and the
         // record must still count as this user's.
         t.users({"Sysop", "Jane Doe", name40 + " and more"});
         std::string kept = transferRecord(name40, 0);
         std::string gone = transferRecord("Gone", 1);
         // Offset 79 holds the count byte of the name in a 151-byte record, so 71 bytes follow it.
         // A count of 255 would reach from offset 80 to 335, past the end of both records together
         // (302 bytes).
         kept[79] = gone[79] = static_cast<char>(255);
         writeFile(t.path("BBS/LOGS/UPLOAD.DAT"), kept + gone);
       },
       0, 0, Logs::custom,
       [&](const Tree& t, const Outcome&) {
         // The expected record has the 255 as well: a kept record is copied byte for byte, and its
         // count is not repaired.
         std::string kept = transferRecord(name40, 0);
         kept[79] = static_cast<char>(255);
         EXPECT_EQ(readFile(t.path("BBS/LOGS/UPLOAD.DAT")), kept);
       }},
      {"names with escape sequences, controls, NUL and a forged line",
       [&](Tree& t) {
         t.users(hostileUsers);
         t.uploads(hostileLog);
       },
       0, 0, Logs::custom,
       [&](const Tree& t, const Outcome& outcome) {
         EXPECT_EQ(t.namesIn("BBS/LOGS/UPLOAD.DAT"),
                   (Names{"Evil\x1b[2J", "evil\x1b[2j"}));
         // The upload pass's output ends at the first blank line. Comparing that whole stretch,
         // rather than searching in it, also catches an extra line: four of the six names are
         // removed, so exactly four removal lines may appear, and the forged one stays inside the
         // line of its name.
         std::string shown = afterBanner(outcome.console);
         std::string upload = shown.substr(0, shown.find("\n\n"));
         EXPECT_EQ(upload,
                   "*** Reading Users.Dat ***\n"
                   "Read users : 2 total\n"
                   "*** Cleaning UpLoad.Dat ***\n"
                   "* cleaned -> \u2190]0;owned\u2022\n"
                   "* cleaned -> Bob\u266A\u25D9* cleaned -> Forged\n"
                   "* cleaned -> Nul Name\n"
                   "* cleaned -> Back\u25D8\u25D8\u25D8space\n"
                   "* Done cleaning Upload.Dat..");
       }},
      {"users.dat one byte short of a record",
       [](Tree& t) {
         // A user record takes 1000 bytes, so this file ends inside its first one.
         writeFile(t.path("BBS/DATA/USERS.DAT"), std::string(999, 'x'));
       },
       100, 0x00CE, Logs::untouched},
      {"an empty log is left as it is",
       [](Tree& t) { writeFile(t.path("BBS/LOGS/UPLOAD.DAT"), ""); }, 0, 0,
       Logs::custom,
       [](const Tree& t, const Outcome&) {
         EXPECT_EQ(readFile(t.path("BBS/LOGS/UPLOAD.DAT")), "");
         // The empty upload log does not end the run: the download pass still follows and drops
         // "Lost".
         EXPECT_EQ(t.namesIn("BBS/LOGS/DOWNLOAD.DAT"), Names{"Jane Doe"});
       }},
      {"a log of one byte",
       [](Tree& t) { writeFile(t.path("BBS/LOGS/UPLOAD.DAT"), "x"); }, 100,
       0x01D8, Logs::untouched},
      {"an empty node configuration",
       [](Tree& t) { writeFile(t.path("BBS/CONFIG.1"), ""); }, 100, 0x0051,
       Logs::untouched},
      {"a directory at the node configuration",
       [](Tree& t) { replaceByDirectory(t.path("BBS/CONFIG.1")); }, 100, 0,
       Logs::untouched},
      {"a directory at users.dat",
       [](Tree& t) { replaceByDirectory(t.path("BBS/DATA/USERS.DAT")); }, 5,
       0x00A4, Logs::untouched},
      {"a directory at upload.dat",
       [](Tree& t) { replaceByDirectory(t.path("BBS/LOGS/UPLOAD.DAT")); }, 5,
       0x0185, Logs::custom,
       [](const Tree& t, const Outcome&) {
         // "Lost" is still there because the failure in the upload pass stops the run before the
         // download pass.
         EXPECT_EQ(t.namesIn("BBS/LOGS/DOWNLOAD.DAT"),
                   (Names{"Jane Doe", "Lost"}));
       }},
      {"a directory at the temporary file's name",
       [](Tree& t) { fs::create_directory(t.workDirectory + "/upload.1"); }, 5,
       0x01A2, Logs::untouched},
      {"a FIFO at users.dat does not hold the run",
       [](Tree& t) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
         // here. The run must end with code 5 instead of waiting.
         fs::remove(t.path("BBS/DATA/USERS.DAT"));
         ASSERT_EQ(::mkfifo(t.path("BBS/DATA/USERS.DAT").c_str(), 0644), 0);
       },
       5, 0x00A4, Logs::untouched},
      {"the log is a dangling link",
       [](Tree& t) { replaceByLink(t.path("BBS/LOGS/UPLOAD.DAT"), "nowhere"); },
       2, 0x0185, Logs::untouched},
      {"the log is a link to itself",
       [](Tree& t) {
         replaceByLink(t.path("BBS/LOGS/UPLOAD.DAT"), "UPLOAD.DAT");
       },
       3, 0x0185, Logs::untouched},
      {"the log is a link to a directory",
       [](Tree& t) { replaceByLink(t.path("BBS/LOGS/UPLOAD.DAT"), ".."); }, 5,
       0x0185, Logs::untouched},
      {"the log is a link to a device",
       [](Tree& t) {
         replaceByLink(t.path("BBS/LOGS/UPLOAD.DAT"), "/dev/null");
       },
       5, 0x0185, Logs::untouched},
      {"upload.dat's name exactly 79 characters, download.dat's cut",
       [](Tree& t) {
         // "C:\", 65 letters, a backslash and "UPLOAD.DAT" make 3 + 65 + 1 + 10 = 79 characters.
         // "DOWNLOAD.DAT" is two longer, so its name is cut from 81 to 79, ends in "DOWNLOAD.D"
         // and is not found.
         std::string dir = longDirectory(t, 65);
         fs::rename(t.path("BBS/LOGS/UPLOAD.DAT"), t.path(dir + "/UPLOAD.DAT"));
         fs::rename(t.path("BBS/LOGS/DOWNLOAD.DAT"),
                    t.path(dir + "/DOWNLOAD.DAT"));
         t.nodeConfig("1", "C:\\BBS\\DATA", "C:\\" + dir);
       },
       2, 0x0185, Logs::custom,
       [](const Tree& t, const Outcome&) {
         // The check captures nothing, so it rebuilds the directory's name; the length must match
         // the one used in the preparation.
         std::string dir(65, 'L');
         EXPECT_EQ(t.namesIn(dir + "/UPLOAD.DAT"), Names{"Sysop"});
         EXPECT_EQ(t.namesIn(dir + "/DOWNLOAD.DAT"),
                   (Names{"Jane Doe", "Lost"}));
       }},
      {"upload.dat's name one past the cut",
       [](Tree& t) {
         // One letter more gives 80 characters, and the cut name ends in "UPLOAD.DA". The upload
         // pass comes first, so the download log can stay where it was.
         std::string dir = longDirectory(t, 66);
         fs::rename(t.path("BBS/LOGS/UPLOAD.DAT"), t.path(dir + "/UPLOAD.DAT"));
         t.nodeConfig("1", "C:\\BBS\\DATA", "C:\\" + dir);
       },
       2, 0x0185, Logs::custom,
       [](const Tree& t, const Outcome&) {
         EXPECT_EQ(t.namesIn(std::string(66, 'L') + "/UPLOAD.DAT"),
                   (Names{"Sysop", "Gone"}));
       }},
      {"users.dat's name exactly 79 characters",
       [](Tree& t) {
         // "USERS.DAT" has nine characters, so 66 letters reach the limit here: 3 + 66 + 1 + 9 =
         // 79.
         std::string dir = longDirectory(t, 66);
         fs::rename(t.path("BBS/DATA/USERS.DAT"), t.path(dir + "/USERS.DAT"));
         t.nodeConfig("1", "C:\\" + dir, "C:\\BBS\\LOGS");
       },
       0, 0, Logs::cleaned},
      {"users.dat's name one past the cut",
       [](Tree& t) {
         // At 80 characters the name loses its last letter and the file is not found, so the run
         // stops before either log is cleaned.
         std::string dir = longDirectory(t, 67);
         fs::rename(t.path("BBS/DATA/USERS.DAT"), t.path(dir + "/USERS.DAT"));
         t.nodeConfig("1", "C:\\" + dir, "C:\\BBS\\LOGS");
       },
       2, 0x00A4, Logs::untouched},
      {"a node of 72 characters: its configuration's name cut, the "
       "temporary files' names at and past the cut",
       [](Tree& t) {
         // "C:\BBS\CONFIG." takes 14 of the 79 characters, which leaves room for 65 of the 72
         // digits; the configuration is therefore stored under 65. "upload." with all 72 digits is
         // exactly 79 long.
         t.nodeConfig(std::string(65, '7'), "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
       },
       0,
       0,
       Logs::cleaned,
       nullptr,
       {std::string(72, '7')}},
  };
  for (const Hostile& c : cases) {
    // A new tree for every entry keeps one entry's damage from the next. Each log starts with one
    // record to keep and one to drop, so a cleaned log differs from an untouched one.
    Tree tree;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    tree.uploads({"Sysop", "Gone"});
    tree.downloads({"Jane Doe", "Lost"});
    c.prepare(tree);
    // Read after the preparation, so "untouched" means as spoiled: the log of one byte must still
    // hold just that byte.
    std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
    std::string download = readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT"));

    Launch launch;
    launch.arguments = c.arguments;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    Outcome outcome = run(launch);

    EXPECT_EQ(outcome.status, c.status) << c.label << "\n" << outcome.report;
    EXPECT_EQ(outcome.report, c.site ? failureReport(c.status, c.site) : "")
        << c.label;
    // Checked for failing runs too, since names or paths from the data could also show up on the
    // way to a failure.
    EXPECT_TRUE(onlyLineFeedsAmongControlBytes(outcome.console)) << c.label;
    if (c.logs == Logs::untouched) {
      EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), upload) << c.label;
      EXPECT_EQ(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")), download)
          << c.label;
    } else if (c.logs == Logs::cleaned) {
      EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{"Sysop"}) << c.label;
      EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), Names{"Jane Doe"})
          << c.label;
    }
    // A successful run must leave no temporary file behind. A failed one may, so nothing is asked
    // of it here.
    if (c.status == 0) {
      EXPECT_EQ(entriesOf(tree.workDirectory), std::vector<std::string>{})
          << c.label;
    }
    if (c.check)
      c.check(tree, outcome);
  }
}

// On a terminal the same names draw glyphs and move the cursor, and the
// only escape sequence that reaches the terminal is the console's own
// cursor move.
TEST(HostileData, NamesOnATerminalSendNoControlSequence) {
  Tree tree;
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree.users(hostileUsers);
  tree.uploads(hostileLog);
  // The second name is written as two literals because a hex escape takes every hex digit that
  // follows: "\x9b2J" would read the 2 as part of the number. The first name asks for the cursor
  // position and switches to the alternate screen, if a terminal obeys it.
  tree.downloads({"\x1b[6n\x1b[?1049h",
                  "\x9b"
                  "2J"});
  Launch launch;
  launch.environment = tree.environment();
  launch.directory = tree.workDirectory;
  launch.console = ConsoleTo::terminal;
  Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 0);
  ScreenModel screen(80, 25);
  screen.feed(outcome.console);
  EXPECT_EQ(screen.unknown, std::vector<std::string>{});
  for (std::size_t i = 0; i < outcome.console.size(); ++i) {
    // Where char is signed, the bytes of UTF-8 glyphs would be negative and fail the comparison
    // with 0x20 below.
    unsigned char c = static_cast<unsigned char>(outcome.console[i]);
    if (c == 0x1b) {
      // Accepts only ESC, "[", at least one digit and "C". For "\x1b[12C" at i the search stops at
      // i + 4, on the "C". If the digits run to the end of the output, the result is npos and the
      // size check fails it.
      std::size_t end = outcome.console.find_first_not_of("0123456789", i + 2);
      EXPECT_TRUE(outcome.console.compare(i, 2, "\x1b[") == 0 && end > i + 2 &&
                  end < outcome.console.size() && outcome.console[end] == 'C')
          << "escape at " << i;
    } else {
      EXPECT_TRUE(c >= 0x20 || c == '\a' || c == '\b' || c == '\r' || c == '\n')
          << "control byte " << int(c) << " at " << i;
    }
  }
  // The bell in the stored name rings once; the escapes are glyphs.
  EXPECT_EQ(screen.bells, 1);
  EXPECT_NE(outcome.console.find("\u2190]0;owned"), std::string::npos);
  EXPECT_NE(outcome.console.find("\u2190[?1049h"), std::string::npos);
  // The loop lets this byte pass because it is above 0x20, yet a terminal with 8-bit controls
  // takes it alone as the start of a sequence, like ESC and "[".
  EXPECT_EQ(outcome.console.find('\x9b'), std::string::npos);
}

// A users.dat of a million records (1 GB, sparse: one named user in every
// hundred, the others empty) is read whole. The time it took is shown, not
// judged: on a loaded machine it says nothing, and bench/run measures speed.
TEST(HostileData, MillionUserRecords) {
  constexpr long records = 1000000;
  Tree tree;
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  std::string users = tree.path("BBS/DATA/USERS.DAT");
  int fd = ::open(users.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending the emptied file leaves a hole that reads as zeros, so a record that is never
  // written has a count byte of 0 and thus an empty name.
  ASSERT_EQ(::ftruncate(fd, records * 1000), 0);
  for (long i = 0; i < records; i += 100) {
    std::string name = "User " + std::to_string(i);
    std::string field = lengthByte(static_cast<int>(name.size())) + name;
    // The name field lies at the start of the record, so record i begins at i * 1000. Writing at
    // an explicit offset needs no seek between records.
    ASSERT_EQ(::pwrite(fd, field.data(), field.size(), i * 1000),
              static_cast<ssize_t>(field.size()));
  }
  ::close(fd);
  // The names probe both ends of the file. Record 999901 exists but is unnamed, so "User 999901"
  // must go, while the empty name matches the unnamed records and stays.
  tree.uploads({"User 0", "User 999900", "User 999901", "", "Gone"});
  tree.downloads({"user 500000"});

  auto start = std::chrono::steady_clock::now();
  RunResult result = runQuorvex({"1"}, tree.environment(), tree.workDirectory);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::printf("[ timing   ] a million user records read in %.2f s\n", seconds);
  EXPECT_EQ(result.status, 0) << result.report;
  // The total counts the unnamed records too, not just the 10,000 that got a name.
  EXPECT_NE(result.console.find("Read users : 1000000 total"),
            std::string::npos);
  EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"),
            (Names{"User 0", "User 999900", ""}));
  EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), Names{"user 500000"});
}

}  // namespace

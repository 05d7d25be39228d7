// The generator writes the logs that the sample, the benchmark and the
// troubleshooting test hold runs against, so its own faults would pass for
// the program's. These tests read its output back with helpers of their own
// and hold it against names whose fate is known by hand.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "matching_rule.h"

namespace fs = std::filesystem;
using makebbs::Roster;

namespace {

class TempDir {
 public:
  // mkdtemp writes the final name over the X's, so the pattern must be a writable string and not a
  // path. If it fails, the constructor throws and the destructor does not run, so nothing is
  // removed.
  TempDir() {
    std::string pattern =
        (fs::temp_directory_path() / "make_bbs_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened is recorded as a failure but does not stop the test: the caller
// gets an empty string, which recordsOf turns into no records.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records are cut at literal sizes and names read at literal offsets, never
// through the generator's constants.
std::vector<std::string> recordsOf(const fs::path& path, std::size_t size) {
  const std::string bytes = fileBytes(path);
  // Bytes left over at the end fail here and are not returned, as the loop takes whole records
  // only. An empty file is valid and gives no records, as in an expected log from which every
  // record was dropped.
  EXPECT_EQ(bytes.size() % size, 0u) << path;
  std::vector<std::string> records;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    records.push_back(bytes.substr(at, size));
  }
  return records;
}

// Reads a string stored as a length byte followed by its text. The cast matters where char is
// signed: a length of 128 or more would otherwise turn negative and then into a huge count. A
// length that runs past the record is cut at its end by substr.
std::string textAt(const std::string& record, std::size_t offset) {
  const auto length = static_cast<unsigned char>(record[offset]);
  return record.substr(offset + 1, length);
}

std::vector<std::string> transferNames(const std::vector<std::string>& log) {
  std::vector<std::string> names;
  for (const std::string& record : log) {
    // The length byte is at 79 and the text starts at 80, which leaves 151 - 80 = 71 bytes for a
    // name.
    names.push_back(textAt(record, 79));
  }
  return names;
}

std::vector<std::string> userNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const std::string& record :
       recordsOf(dir / "BBS/DATA/USERS.DAT", 1000)) {
    names.push_back(textAt(record, 0));
  }
  return names;
}

// The records of `expected` appear in `log` in the same order, byte for
// byte; returns which of the log's records were kept.
std::vector<bool> keptRecords(const std::vector<std::string>& log,
                              const std::vector<std::string>& expected) {
  std::vector<bool> kept(log.size(), false);
  // Walks both lists once, with next pointing at the expected record still to be found. For a log
  // A B C and expected A C, the flags become true, false, true and next ends at 2. For expected C
  // A, C is found last, next stops at 1 and the check below fails. The flags are only unambiguous
  // when no two records are alike, which expectWellFormed checks.
  std::size_t next = 0;
  for (std::size_t i = 0; i < log.size() && next < expected.size(); ++i) {
    if (log[i] == expected[next]) {
      kept[i] = true;
      ++next;
    }
  }
  EXPECT_EQ(next, expected.size()) << "expected log is not a subsequence";
  return kept;
}

constexpr const char* logNames[] = {"UPLOAD.DAT", "DOWNLOAD.DAT"};

// Shape checks that hold for every tree.
void expectWellFormed(const fs::path& dir) {
  const std::string config = fileBytes(dir / "BBS/CONFIG.1");
  // Fatal because the offsets below index into config. It leaves only this helper, so the calling
  // test still runs on after the failure.
  ASSERT_EQ(config.size(), 10000u);
  EXPECT_EQ(textAt(config, 174), "C:\\BBS\\DATA");
  EXPECT_EQ(textAt(config, 723), "C:\\BBS\\LOGS");
  // A reader one byte off must not find an empty directory name.
  for (std::size_t offset : {173u, 175u, 722u, 724u}) {
    EXPECT_NE(config[offset], '\0') << offset;
  }
  EXPECT_TRUE(fs::is_directory(dir / "node"));
  EXPECT_TRUE(fs::is_empty(dir / "node"));
  // The names are not used; the call is made for the check in recordsOf that USERS.DAT is a whole
  // number of 1000-byte records.
  userNames(dir);
  // One set serves both logs, so a record may repeat neither within a log nor between the two.
  // Without that, keptRecords could mark the wrong one of two equal records.
  std::set<std::string> distinct;
  for (const char* name : logNames) {
    const auto log = recordsOf(dir / "BBS/LOGS" / name, 151);
    keptRecords(log, recordsOf(dir / "expected" / name, 151));
    for (const std::string& record : log) {
      EXPECT_LE(static_cast<unsigned char>(record[79]), 71);
      EXPECT_TRUE(distinct.insert(record).second) << "two records alike";
    }
  }
}

TEST(MatchingRule, FoldsOnlyAToZAndComparesThirtyBytes) {
  Roster roster;
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\xA4a" would be read as one number, not as byte A4 and the letter a.
  for (const char* name : {"Sysop", "Ren\x82",
                           "Pe\xA4"
                           "a",
                           "{Mod}", "Bartholomew Fitzgerald-Worthington III",
                           "abcdefghijklmnopqrstuvwxyzabcd"}) {
    roster.add(name);
  }
  struct Case {
    const char* transferUser;
    bool kept;
  };
  // The long names test both sides of the cut. "Bartholomew Fitzgerald-Worthin" is exactly 30
  // bytes and matches the longer stored name; with one byte less, the compared lengths are 29 and
  // 30 and it does not. The alphabet name is stored at exactly 30 bytes, so whatever follows them
  // in a transfer record is ignored.
  const Case cases[] = {
      {"Sysop", true},
      {"sYSOP", true},
      {"Sysop ", false},  // the blank counts
      {" Sysop", false},
      {"Syso", false},
      {"REN\x82", true},   // bytes above 127 stay as stored
      {"Ren\x90", false},  // É is another letter than é
      {"PE\xA4"
       "A",
       true},
      {"Pe\x84"
       "a",
       false},  // folding by clearing bit 5 would match
      {"{MOD}", true},
      {"[Mod}", false},  // "{" is not a small letter
      {"Bartholomew Fitzgerald-Worthin", true},
      {"BARTHOLOMEW FITZGERALD-WORTHINGER", true},
      {"Bartholomew Fitzgerald-Worthi", false},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD and more", true},
      {"abcdefghijklmnopqrstuvwxyzabc", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roster.keeps(c.transferUser), c.kept) << c.transferUser;
  }
}

TEST(SampleTree, KeepsAndDropsTheKnownNearMisses) {
  TempDir dir;
  const makebbs::TreeCounts counts = makebbs::writeSampleTree(dir.path());
  expectWellFormed(dir.path());
  EXPECT_EQ(userNames(dir.path()).size(), counts.users);
  struct Case {
    const char* log;
    const char* transferUser;
    bool kept;
  };
  // The two accented spellings belong together: plain letters may change case and the record
  // stays, but byte 82 turned into 90 makes another user.
  const Case cases[] = {
      {"UPLOAD.DAT", "Ren\x90 Lef\x8Avre", false},
      {"UPLOAD.DAT", "REN\x82 LEF\x8AVRE", true},
      {"UPLOAD.DAT", "Jane Doe ", false},
      {"UPLOAD.DAT", "MIKE O'HARA", true},
      {"UPLOAD.DAT", "Bartholomew Fitzgerald-Worthinger", true},
      {"UPLOAD.DAT", "Old Timer", false},
      {"DOWNLOAD.DAT", "Bartholomew Fitzgerald-Worthi", false},
      {"DOWNLOAD.DAT", "Tom Baker ", false},
      {"DOWNLOAD.DAT", "darkstar", true},
  };
  for (const Case& c : cases) {
    const auto log = recordsOf(dir.path() / "BBS/LOGS" / c.log, 151);
    const auto kept =
        keptRecords(log, recordsOf(dir.path() / "expected" / c.log, 151));
    const auto names = transferNames(log);
    // Finds the first record under the name, so a case speaks for that record alone. The index
    // carries over to kept because names and kept both follow the order of log.
    const auto at = std::find(names.begin(), names.end(), c.transferUser);
    // Fatal, since at would otherwise point past the end and the next line would read kept out of
    // range.
    ASSERT_NE(at, names.end()) << c.transferUser;
    EXPECT_EQ(kept[at - names.begin()], c.kept) << c.transferUser;
  }
}

TEST(RandomTree, HasTheAskedShareOfOrphans) {
  struct Case {
    std::uint64_t users;
    double orphanPercent;
    double lowestShare;
    double highestShare;
  };
  // The shares 0 and 1 are exact, while 25 percent gets a band because orphans are not counted out
  // exactly: of 2000 records, 1400 to 1600 may remain. The seed is fixed, so a case cannot pass on
  // one run and fail on the next.
  const Case cases[] = {
      {300, 0, 0, 0},
      {300, 25, 0.20, 0.30},
      {300, 100, 1, 1},
      {0, 10, 1, 1},  // with nobody left, every record goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.users << " users, " << c.orphanPercent << "% orphans");
    TempDir dir;
    makebbs::writeRandomTree(dir.path(), {c.users, 2000, c.orphanPercent, 5});
    expectWellFormed(dir.path());
    EXPECT_EQ(userNames(dir.path()).size(), c.users);
    for (const char* name : logNames) {
      const auto log = recordsOf(dir.path() / "BBS/LOGS" / name, 151);
      const auto expected = recordsOf(dir.path() / "expected" / name, 151);
      ASSERT_EQ(log.size(), 2000u);
      // The share is taken from what is missing in the expected log: 1500 records left of 2000
      // give 1 - 0.75 = 0.25.
      const double share = 1.0 - static_cast<double>(expected.size()) / 2000;
      EXPECT_GE(share, c.lowestShare) << name;
      EXPECT_LE(share, c.highestShare) << name;
    }
  }
}

TEST(RandomTree, NamesAreVariedAndNearMissesAreDropped) {
  TempDir dir;
  makebbs::writeRandomTree(dir.path(), {1000, 5000, 30, 3});
  const auto users = userNames(dir.path());
  const std::set<std::string> userSet(users.begin(), users.end());
  EXPECT_EQ(userSet.size(), users.size()) << "user names repeat";
  auto count = [&](auto predicate) {
    return std::count_if(users.begin(), users.end(), predicate);
  };
  // Names over 30 bytes must occur, or the cut in the comparison would go untested; the next check
  // asks the same for bytes above 127.
  EXPECT_GT(count([](const std::string& n) { return n.size() > 30; }), 0);
  EXPECT_GT(count([](const std::string& n) {
              return std::any_of(n.begin(), n.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 128;
              });
            }),
            0);
  EXPECT_EQ(
      count([](const std::string& n) { return n.size() < 3 || n.size() > 45; }),
      0);

  const auto log = recordsOf(dir.path() / "BBS/LOGS/UPLOAD.DAT", 151);
  const auto kept =
      keptRecords(log, recordsOf(dir.path() / "expected/UPLOAD.DAT", 151));
  const auto names = transferNames(log);
  // Each flag needs just one record to show that the log contains such a case at all. The first is
  // a dropped name that equals a user's once its last blank is removed; the second is a kept name
  // that no user has in that exact spelling, such as one in other case.
  bool droppedTrailingBlank = false;
  bool keptOtherSpelling = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The test for an empty name must come before back(), which is undefined on an empty string.
    if (!kept[i] && !name.empty() && name.back() == ' ' &&
        userSet.contains(name.substr(0, name.size() - 1))) {
      droppedTrailingBlank = true;
    }
    if (kept[i] && !userSet.contains(name)) {
      keptOtherSpelling = true;
    }
    // A record stored exactly under a user's name always stays.
    if (userSet.contains(name)) {
      EXPECT_TRUE(kept[i]) << name;
    }
  }
  EXPECT_TRUE(droppedTrailingBlank);
  EXPECT_TRUE(keptOtherSpelling);
}

// The equal trees lie in different directories, so the comparison also shows that the path does
// not leak into the files. The third tree guards against a generator that ignores its seed, which
// would pass every comparison in the loop.
TEST(RandomTree, SameSeedGivesTheSameBytes) {
  TempDir first, second, other;
  makebbs::writeRandomTree(first.path(), {50, 300, 20, 7});
  makebbs::writeRandomTree(second.path(), {50, 300, 20, 7});
  makebbs::writeRandomTree(other.path(), {50, 300, 20, 8});
  for (const char* file : {"BBS/CONFIG.1", "BBS/DATA/USERS.DAT",
                           "BBS/LOGS/UPLOAD.DAT", "BBS/LOGS/DOWNLOAD.DAT",
                           "expected/UPLOAD.DAT", "expected/DOWNLOAD.DAT"}) {
    EXPECT_EQ(fileBytes(first.path() / file), fileBytes(second.path() / file))
        << file;
  }
  EXPECT_NE(userNames(first.path()), userNames(other.path()));
}

TEST(TreeDirectory, WritesOverItsOwnTree) {
  TempDir dir;
  makebbs::writeRandomTree(dir.path(), {100, 1000, 10, 1});
  makebbs::writeSampleTree(dir.path());
  expectWellFormed(dir.path());
  // The random tree left 1000 records in this log and the sample has 12. A size of exactly 12 *
  // 151 = 1812 bytes shows that the old file was replaced and not just overwritten at its start.
  EXPECT_EQ(fs::file_size(dir.path() / "BBS/LOGS/UPLOAD.DAT"), 12u * 151);
}

TEST(TreeDirectory, RefusesOneHoldingOtherFiles) {
  // The strangers lie at different depths, and one differs from the tool's own USERS.DAT only in
  // case, so a check of the top directory or one that ignores case would miss some of them.
  for (const char* foreign :
       {"notes.txt", "node/upload.1", "BBS/DATA/users.dat", "expected/x"}) {
    SCOPED_TRACE(foreign);
    TempDir dir;
    fs::create_directories((dir.path() / foreign).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the writer looks at the directory.
    std::ofstream(dir.path() / foreign) << "keep me";
    EXPECT_THROW(makebbs::writeSampleTree(dir.path()), std::runtime_error);
    EXPECT_EQ(fileBytes(dir.path() / foreign), "keep me");
    // CONFIG.1 must be absent as well: the refusal has to come before the first file is written,
    // not halfway through.
    EXPECT_FALSE(fs::exists(dir.path() / "BBS/CONFIG.1"));
  }
}

struct CommandRun {
  int status;
  std::string output;
};

// The arguments pass through the shell unquoted and are split at blanks, so one string can hold
// several of them and an empty string gives none. Stderr is discarded, which leaves output with
// stdout alone.
CommandRun runCommand(const std::string& arguments) {
  const std::string command =
      std::string(QUORVEX_MAKE_BBS) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  CommandRun run{-1, {}};
  char buffer[256];
  // Reads to the end before pclose, so that the command is not cut off while it still writes.
  // Longer lines arrive in pieces of up to 255 bytes and are joined again.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    run.output += buffer;
  }
  const int wait = pclose(pipe);
  // A command ended by a signal has no exit status and gets -1, so a crash can pass neither for
  // success nor for a usage error.
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return run;
}

TEST(Command, PrintsTheEnvironmentOfARun) {
  TempDir dir;
  const CommandRun run = runCommand(dir.path().string() + "/tree");
  EXPECT_EQ(run.status, 0);
  // The temporary directory may be reached through a symbolic link, and the tool prints the
  // resolved path, hence canonical here.
  EXPECT_EQ(run.output, "QUORVEX_DRIVE_C='" +
                            fs::canonical(dir.path()).string() +
                            "/tree' SYSTEM='C:\\BBS'\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "tree/BBS/CONFIG.1"));
}

TEST(Command, RejectsBadArguments) {
  TempDir dir;
  const std::string tree = dir.path().string() + "/tree";
  for (const std::string& arguments :
       {std::string(), tree + " --users ten", tree + " --orphans 101",
        tree + " --records", tree + " --colour blue", tree + " " + tree}) {
    EXPECT_EQ(runCommand(arguments).status, 2) << arguments;
  }
  // Most of the cases name a good DIR before the bad argument, so this holds only if the whole
  // command line is checked before anything is written.
  EXPECT_FALSE(fs::exists(tree));
}

}  // namespace

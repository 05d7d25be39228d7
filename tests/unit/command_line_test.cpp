#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

using namespace quorvex;

extern char** environ;

namespace {

struct ParameterCase {
  std::vector<std::string> arguments;
  std::string expected;
};

TEST(FirstParameter, FollowsTheCommandTailRule) {
  const ParameterCase cases[] = {
      {{}, ""},
      {{" \t "}, ""},        // blanks and tabs only
      {{"  ", "5"}, "5"},    // leading blanks
      {{"1 2"}, "1"},        // one argument holding a blank
      {{"3", "4"}, "3"},     // a second parameter is ignored
      {{"\"7\""}, "\"7\""},  // quotes are kept
      {{"01"}, "01"},        // not a number: taken as typed
      {{"\x1f"
        "x\x7f\xff"},
       "x\x7f\xff"},  // 0 to 32 separate, 33 up belong
      {{std::string(130, 'n')}, std::string(127, 'n')},  // the tail's cut
      {{std::string(126, 'a'), "bc"}, std::string(126, 'a')},
  };
  for (const ParameterCase& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quorvex")};
    for (const std::string& argument : c.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    host::startProcess(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(textOf(firstParameter()), c.expected) << c.arguments.size();
  }
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  std::string nodeId;
  std::string flags;  // the options taken, as "dry-run help version"
  std::string unknownOption;
};

std::string flagsOf(const CommandLine& line) {
  std::string flags;
  for (auto [taken, word] :
       {std::pair{line.dryRun, "dry-run"},
        std::pair{line.backupGenerations > 0, "backup"},
        std::pair{line.summary, "summary"}, std::pair{line.explain, "explain"},
        std::pair{line.quiet, "quiet"}, std::pair{line.helpWanted, "help"},
        std::pair{line.versionWanted, "version"}}) {
    if (taken)
      flags += flags.empty() ? word : std::string(" ") + word;
  }
  return flags;
}

TEST(ReadCommandLine, TakesOptionsAnywhereUpToTheEndOfOptions) {
  const std::string n117(117, 'n');
  const std::string n126(126, 'n');
  auto n = [](std::size_t count) { return std::string(count, 'n'); };
  const CommandLineCase cases[] = {
      {{"1"}, "1", "", ""},
      {{"--dry-run", "1"}, "1", "dry-run", ""},
      {{"1", "--dry-run"}, "1", "dry-run", ""},  // after the node
      {{"1", "2", "--dry-run"}, "1", "dry-run", ""},
      {{"--backup", "1", "--dry-run"}, "1", "dry-run backup", ""},
      {{"\t1 --dry-run\x1f"}, "1", "dry-run", ""},  // split by the tail rule
      {{"--dry-run"}, "", "dry-run", ""},
      {{"1", "--version", "--help"}, "1", "help version", ""},
      {{"--dry", "1"}, "1", "", "--dry"},
      {{"1", "--Help", "--x"}, "1", "", "--Help"},  // the first one counts
      {{"---", "1"}, "1", "", "---"},
      {{"-x", "--dry-run"}, "-x", "dry-run", ""},  // one hyphen: a node
      {{"-", "-h"}, "-", "", ""},
      {{"--", "--x"}, "--x", "", ""},
      {{"--", "--"}, "--", "", ""},
      {{"--", "--help", "--dry-run"}, "--help", "", ""},
      {{"1", "--", "--dry-run", "--x"}, "1", "", ""},
      {{"--dry-run", "--"}, "", "dry-run", ""},
      {{"--x", "--"}, "", "", "--x"},
      {{n117, "--dry-run"}, n117, "dry-run", ""},  // 127 bytes in all
      {{n117 + "n", "--dry-run"}, n117 + "n", "", "--dry-ru"},  // cut short
      // A word the cut took away whole is refused, never taken; the words
      // past the cut end their options at "--" as the kept ones do.
      {{n126, "--dry-run"}, n126, "", "--dry-run"},
      {{n126, "x", "--dry-run"}, n126, "", "--dry-run"},
      {{n126, "--", "--dry-run"}, n126, "", ""},
      {{n(125) + "x", "y", "--backup"}, n(125) + "x", "", "--backup"},
      // What the cut leaves of a word with a hyphen is no option, no end of
      // the options and no node, however little is left.
      {{"1", n(122), "--dry-run"}, "1", "", "--"},
      {{"1", n(123), "--dry-run"}, "1", "", "-"},
      {{n(118), "--backupX"}, n(118), "", "--backup"},
      {{n(124), "-x1234"}, n(124), "", "-x"},
      {{n(124), "-x", "y"}, n(124), "", ""},            // -x kept whole
      {{"1", "--", n(119), "--dry-run"}, "1", "", ""},  // options ended
      {{"--quiet", "1", "--summary", "--explain"},
       "1",
       "summary explain quiet",
       ""},
      {{"1", "--max-remove"}, "1", "", "--max-remove"},
  };
  for (const CommandLineCase& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quorvex")};
    for (const std::string& argument : c.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    host::startProcess(static_cast<int>(argv.size()), argv.data());
    CommandLine line = readCommandLine();
    auto shown = &c - cases;
    EXPECT_EQ(textOf(line.nodeId), c.nodeId) << "case " << shown;
    EXPECT_EQ(flagsOf(line), c.flags) << "case " << shown;
    EXPECT_EQ(textOf(line.unknownOption), c.unknownOption) << "case " << shown;
  }
}

struct RemovalLimitCase {
  std::vector<std::string> arguments;
  std::string limit;  // as "N records P%", "-" for none of either
  std::string unknownOption;
};

std::string limitOf(const RemovalLimit& limit) {
  return (limit.hasMaxRecords ? std::to_string(limit.maxRecords) : "-") +
         " records " +
         (limit.hasMaxPercent ? std::to_string(limit.maxPercent) : "-") + "%";
}

// A limit that cannot be read must be refused: taken for no limit, it would
// let a schedule empty the logs.
TEST(ReadCommandLine, TakesRemovalLimitsAndRefusesValuesItCannotRead) {
  const RemovalLimitCase cases[] = {
      {{"1"}, "- records -%", ""},
      {{"1", "--max-remove=100"}, "100 records -%", ""},
      {{"--max-remove=50%", "1"}, "- records 50%", ""},
      {{"--max-remove=0", "--max-remove=100%", "1"}, "0 records 100%", ""},
      {{"--max-remove=7", "--max-remove=9", "1"}, "9 records -%", ""},
      {{"--max-remove=101%", "1"}, "- records -%", "--max-remove=101%"},
      {{"--max-remove=", "1"}, "- records -%", "--max-remove="},
      {{"--max-remove=%", "1"}, "- records -%", "--max-remove=%"},
      {{"--max-remove=-1", "1"}, "- records -%", "--max-remove=-1"},
      {{"--max-remove=+5", "1"}, "- records -%", "--max-remove=+5"},
      {{"--max-remove=5x", "1"}, "- records -%", "--max-remove=5x"},
      {{"--max-remove=5%%", "1"}, "- records -%", "--max-remove=5%%"},
      {{"--max-remove=99999999999999999999", "1"},
       "- records -%",
       "--max-remove=99999999999999999999"},
  };
  for (const RemovalLimitCase& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quorvex")};
    for (const std::string& argument : c.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    host::startProcess(static_cast<int>(argv.size()), argv.data());
    CommandLine line = readCommandLine();
    EXPECT_EQ(limitOf(line.removalLimit), c.limit) << c.arguments[0];
    EXPECT_EQ(textOf(line.unknownOption), c.unknownOption) << c.arguments[0];
  }
}

struct GenerationsCase {
  std::vector<std::string> arguments;
  int generations;
  std::string unknownOption;
};

// A count of backups that cannot be read is refused rather than taken for
// one backup, or for none.
TEST(ReadCommandLine, TakesBackupGenerationsFromOneToNine) {
  const GenerationsCase cases[] = {
      {{"1"}, 0, ""},
      {{"1", "--backup"}, 1, ""},
      {{"--backup=1", "1"}, 1, ""},
      {{"--backup=7", "1"}, 7, ""},
      {{"--backup=9", "1"}, 9, ""},
      {{"--backup=3", "--backup", "1"}, 1, ""},  // the last one counts
      {{"--backup=0", "1"}, 0, "--backup=0"},
      {{"--backup=10", "1"}, 0, "--backup=10"},
      {{"--backup=01", "1"}, 0, "--backup=01"},
      {{"--backup=", "1"}, 0, "--backup="},
      {{"--backup=x", "1"}, 0, "--backup=x"},
      {{"--backup=-1", "1"}, 0, "--backup=-1"},
      {{"--backups", "1"}, 0, "--backups"},
  };
  for (const GenerationsCase& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quorvex")};
    for (const std::string& argument : c.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    host::startProcess(static_cast<int>(argv.size()), argv.data());
    CommandLine line = readCommandLine();
    EXPECT_EQ(line.backupGenerations, c.generations) << c.arguments[0];
    EXPECT_EQ(textOf(line.unknownOption), c.unknownOption) << c.arguments[0];
  }
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> entries;
  std::string expected;
};

TEST(EnvironmentValue, FindsTheFirstEntryThatBeginsWithTheUpperCasedKey) {
  std::string longValue(300, 'v');
  const EnvironmentCase cases[] = {
      {"System", {"PATH=/bin", "SYSTEM=C:\\BBS"}, "C:\\BBS"},
      {"System", {"system=C:\\LOW"}, ""},  // stored in small letters
      {"System", {"SYSTEMS=C:\\X"}, ""},   // only starts with it
      {"System", {"SYSTEM=first", "SYSTEM=second"}, "first"},
      {"System", {"SYSTEM="}, ""},  // set to nothing
      {"System", {}, ""},           // not set
      {"System", {"SYSTEM=a=b"}, "a=b"},
      {"System", {"SYSTEM=" + longValue}, std::string(255, 'v')},
  };
  char** saved = environ;
  for (const EnvironmentCase& c : cases) {
    std::vector<char*> block;
    for (const std::string& entry : c.entries)
      block.push_back(const_cast<char*>(entry.c_str()));
    block.push_back(nullptr);
    environ = block.data();
    std::string value(textOf(environmentValue(pstring(c.name))));
    environ = saved;
    EXPECT_EQ(value, c.expected) << (c.entries.empty() ? "" : c.entries[0]);
  }
}

}  // namespace

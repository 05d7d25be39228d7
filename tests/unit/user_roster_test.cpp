#include "data/user_roster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "capture.h"
#include "console/console.h"
#include "console/run_stop.h"
#endif

using namespace quorvex;

namespace {

// Lookups fold sixteen bytes of a name at once; they must fold exactly as
// upperCased does, for every byte in every place of the name.
TEST(LookupKey, FoldsEveryByteAsUpperCasedDoes) {
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t place = 0; place < rosterNameSize; ++place) {
      std::string name(rosterNameSize, 'q');
      name[place] = static_cast<char>(byte);
      RosterKey key = lookupKey(name);
      PString folded = upperCased(pstring(name));
      ASSERT_EQ(std::string(key.name.chars, key.name.length),
                std::string(textOf(folded)))
          << byte << " at " << place;
    }
  }
}

// A record's name field is read as a fixed span: whatever follows the name
// in the record, and a length byte past 30, must not change the key.
TEST(LookupKey, FromAFieldIgnoresWhatFollowsTheName) {
  const std::string name = "Sysop of the Night-Owl Board, v2!";  // 33 chars
  for (int counted : {0, 1, 7, 8, 15, 16, 17, 29, 30, 31, 71, 255}) {
    for (char filler : {'q', '\xff', '\0'}) {
      char field[nameFieldSpan];
      std::memset(field, filler, sizeof field);
      field[0] = static_cast<char>(counted);
      std::size_t shown = std::min<std::size_t>(counted, nameFieldSpan - 1);
      std::memcpy(field + 1, name.data(), std::min(shown, name.size()));
      RosterKey fromField = lookupKeyOfField(field);
      RosterKey expected = lookupKey(std::string_view(field + 1, shown));
      ASSERT_EQ(std::string(fromField.name.chars, fromField.name.length),
                std::string(expected.name.chars, expected.name.length))
          << counted << " filled with " << int(filler);
      ASSERT_EQ(fromField.hash, expected.hash) << counted;
    }
  }
}

class Roster : public ::testing::Test {
 protected:
  Roster() { clear(&roster); }
  ~Roster() override { release(&roster); }

  void add(const std::string& name) {
    addName(&roster, upperCased(pstring(name)));
  }
  bool has(const std::string& name) {
    return contains(roster, lookupKey(name));
  }

  UserRoster roster;
};

TEST_F(Roster, EmptyRosterContainsNothingNotEvenTheEmptyName) {
  EXPECT_EQ(count(roster), 0);
  EXPECT_FALSE(has(""));
  EXPECT_FALSE(has("SYSOP"));
}

TEST_F(Roster, ComparesTheFirstThirtyCharactersExactly) {
  std::string thirty = "abcdefghijklmnopqrstuvwxyzABCD";
  add(thirty + "-and more after the cut");
  add("Jane Doe");
  add("caf\x82");
  add("");

  struct LookupCase {
    std::string name;
    bool expected;
  };
  const LookupCase cases[] = {
      {thirty, true},                    // the stored 30
      {thirty + "anything else", true},  // whatever follows the 30
      {thirty.substr(0, 29), false},     // 29 are not 30
      {"JANE DOE", true},                // a to z fold
      {"jane doe", true},
      {"Jane Doe ", false},  // a trailing blank counts
      {"Jane  Doe", false},
      {"CAF\x82", true},
      {"caf\x90", false},  // accented letters do not fold
      {"", true},          // an empty name was stored
  };
  for (const LookupCase& c : cases)
    EXPECT_EQ(has(c.name), c.expected) << c.name;
}

TEST_F(Roster, KeepsAndCountsDuplicates) {
  add("Sysop");
  add("SYSOP");
  add("sysop");
  EXPECT_EQ(count(roster), 3);
  EXPECT_TRUE(has("Sysop"));
}

TEST_F(Roster, FindsEveryNameOfALargeRosterAndNoOther) {
  const int users = 50000;
  for (int i = 0; i < users; ++i)
    add("User " + std::to_string(i));
  EXPECT_EQ(count(roster), users);
  EXPECT_TRUE(has("user 0"));
  for (int i = 0; i < users; i += 997)
    EXPECT_TRUE(has("USER " + std::to_string(i))) << i;
  EXPECT_FALSE(has("User " + std::to_string(users)));
  EXPECT_FALSE(has("User -1"));
}

// A batch of records answers with one bit a record, the 32nd included, read
// from each record's field at its offset; an empty roster names no one.
TEST_F(Roster, UsersNamedInABatchOfRecords) {
  constexpr std::size_t size = 40, offset = 5;
  std::vector<char> records(32 * size, 'x');
  std::uint32_t expected = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    std::string name = "User " + std::to_string(i);
    records[i * size + offset] = static_cast<char>(name.size());
    std::memcpy(&records[i * size + offset + 1], name.data(), name.size());
    if (i % 3 == 0 || i == 31)
      expected |= std::uint32_t{1} << i;
  }
  EXPECT_EQ(usersNamedIn(roster, records.data(), 32, size, offset), 0u);
  for (std::size_t i = 0; i < 32; ++i) {
    if (expected >> i & 1)
      add("USER " + std::to_string(i));
  }
  EXPECT_EQ(usersNamedIn(roster, records.data(), 32, size, offset), expected);
  EXPECT_EQ(usersNamedIn(roster, records.data() + size, 3, size, offset),
            expected >> 1 & 7);
}

TEST_F(Roster, ReleaseFreesEverythingAndCanBeRepeated) {
  add("one");
  add("two");
  release(&roster);
  EXPECT_EQ(count(roster), 0);
  EXPECT_FALSE(has("one"));
  release(&roster);
  EXPECT_EQ(count(roster), 0);
}

#ifndef _WIN32
// A child process loads a users.dat of `records` empty records (a sparse
// file, so nothing is stored) with its address space limited to what it has
// plus `allowance`. The index is sized from the file, four slots of 32 bytes
// for each record while that stays within 32 MiB and two past it, and it is
// all a name costs: a roster whose index fits loads, and one whose index does
// not stops with 203 before reading a user.
struct RosterMemoryCase {
  long records;
  long allowance;
  int status;
  const char* report;
};

void limitAddressSpaceToPlus(long allowance) {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
    ::_exit(90);
  std::fclose(statm);
  rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + allowance;
  struct rlimit addressSpace = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &addressSpace) != 0)
    ::_exit(91);
}

TEST(RosterMemoryDeathTest, ANameCostsOnlyItsIndexSlots) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator maps memory of its own "
                  "and cannot run under RLIMIT_AS";
#endif
  ScratchDirectory scratch;
  const long mib = 1 << 20;
  const char* noMemory = "Runtime error 203 at 0000:0112.\r\n";
  const RosterMemoryCase cases[] = {
      {1 << 16, 8 * mib + 4 * mib, 0, ""},           // a quarter full: 8 MiB
      {1 << 17, 8 * mib + 4 * mib, 203, noMemory},   // 16 MiB
      {1 << 18, 32 * mib + 4 * mib, 0, ""},          // the last a quarter full
      {(1 << 18) + 1, 16 * mib + 4 * mib, 0, ""},    // half full: 16 MiB
      {1 << 19, 32 * mib + 4 * mib, 0, ""},          // 32 MiB
      {1 << 20, 32 * mib + 4 * mib, 203, noMemory},  // 64 MiB
  };
  std::filesystem::create_directory("data");
  writeFile("data/USERS.DAT", "");
  for (const RosterMemoryCase& c : cases) {
    std::filesystem::resize_file("data/USERS.DAT", 0);
    std::filesystem::resize_file("data/USERS.DAT", c.records * 1000);
    EXPECT_EXIT(
        {
          bindConsoleTo(ConsoleMode::line, 80);
          int report = ::open("report", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ::dup2(report, 1);
          limitAddressSpaceToPlus(c.allowance);
          ::Run run;  // in full: gtest's Test::Run() hides the type
          UserRoster roster;
          loadUserRoster(&run, &roster, pstring("data"));
          ::_exit(count(roster) == c.records && contains(roster, lookupKey(""))
                      ? 0
                      : 1);
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.records << " records";
    EXPECT_EQ(readFile("report"), c.report) << c.records << " records";
  }
}
#endif

}  // namespace

#include "data/user_roster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
  EXPECT_TRUE(has("user 0"));  // the first added, at the far end of the chain
  for (int i = 0; i < users; i += 997)
    EXPECT_TRUE(has("USER " + std::to_string(i))) << i;
  EXPECT_FALSE(has("User " + std::to_string(users)));
  EXPECT_FALSE(has("User -1"));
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

}  // namespace

#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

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

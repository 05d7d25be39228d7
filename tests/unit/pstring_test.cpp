#include "base/pstring.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvex;

namespace {

struct UpperCasedCase {
  std::string input;
  std::string expected;
};

TEST(UpperCased, FoldsOnlyAToZ) {
  const UpperCasedCase cases[] = {
      {"sysop", "SYSOP"},       {"Jane Doe", "JANE DOE"},
      {"`az{", "`AZ{"},        // 96 and 123 lie next to a and z and stay
      {"caf\x82", "CAF\x82"},  // bytes above 127 stay
      {"\x80\xff", "\x80\xff"}, {"", ""},
  };
  for (const UpperCasedCase& c : cases)
    EXPECT_EQ(textOf(upperCased(pstring(c.input))), c.expected) << c.input;
}

}  // namespace

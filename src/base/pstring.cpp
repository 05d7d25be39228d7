#include "base/pstring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quorvex {

namespace {

// Only a to z are folded. Bytes 128 to 255 are accented letters of the
// BBS's character set and must compare exactly as stored.
char upperCasedByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace

PString pstring(std::string_view text) {
  PString result;
  result.length =
      static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
  std::memcpy(result.chars.data(), text.data(), result.length);
  return result;
}

std::string_view textOf(const PString& text) {
  return {text.chars.data(), text.length};
}

PString join(const PString& left, const PString& right) {
  PString result = left;
  std::size_t taken = std::min<std::size_t>(right.length, 255 - left.length);
  std::memcpy(result.chars.data() + left.length, right.chars.data(), taken);
  result.length = static_cast<std::uint8_t>(left.length + taken);
  return result;
}

PString upperCased(const PString& text) {
  PString result = text;
  for (std::size_t i = 0; i < result.length; ++i)
    result.chars[i] = upperCasedByte(result.chars[i]);
  return result;
}

}  // namespace quorvex

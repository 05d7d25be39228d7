/*
 * Aborts a fuzz run on a broken property, cuts the fuzz input into pieces and gives independent
 * models of name folding for the targets to compare results with.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void require(bool condition, const char* what) {
  if (condition)
    return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::string Input::bytes(std::size_t count) {
  // Clamped to what is left: with size_ 10 and at_ 8, a count of 5 yields 2 bytes.
  std::size_t n = std::min(count, size_ - std::min(at_, size_));
  std::string out(reinterpret_cast<const char*>(data_) + at_, n);
  at_ += n;
  return out;
}

std::string comparedForm(const std::string& name) {
  std::string form = name.substr(0, 30);
  for (char& c : form) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  }
  return form;
}

std::string caseChanged(std::string name, std::uint8_t pattern) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char& c = name[i];
    // The pattern repeats every 8 bytes: 0x05 turns "abcd" into "AbCd".
    bool flip = (pattern >> (i % 8)) & 1;
    if (flip && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (flip && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return name;
}

bool onlyLineFeedsAmongControlBytes(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control bytes.
    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
  });
}

}  // namespace fuzz

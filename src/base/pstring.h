// The BBS's text form, below every layer that handles text: the console
// draws it, the data files hold it, the command line and the environment
// are read into it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvex {

// One length byte, then that many character bytes: the form of every text in
// the data files and of every text the run handles.
struct PString {
  std::uint8_t length = 0;
  std::array<char, 255> chars;  // only the first `length` bytes are the text
};

// The text cut to 255 bytes.
PString pstring(std::string_view text);

std::string_view textOf(const PString& text);

// The two texts joined; when together longer than 255, the right-hand one is
// cut so that the result holds exactly 255.
PString join(const PString& left, const PString& right);

// The text with the bytes a to z turned into A to Z; every other byte,
// accented letters included, stays as it is.
PString upperCased(const PString& text);

}  // namespace quorvex

// The BBS's character set, code page 437, as the terminal shows it.
#pragma once

#include <string_view>

namespace quorvex {

// The UTF-8 bytes of the glyph for `byte`; never a control character.
std::string_view glyphOf(unsigned char byte);

}  // namespace quorvex

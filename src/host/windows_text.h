// Text between the program's bytes and Windows' UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The BBS's character set, in which every name that the program builds is
// written.
constexpr unsigned bbsCodePage = 437;

// The text of a command line after the program's name, as the C runtime
// finds that name: up to the first blank or tab outside quotation marks.
// The blanks after the name stay, as in a DOS command tail.
std::wstring_view commandTailOf(std::wstring_view commandLine);

std::wstring wideFromBytes(std::string_view bytes, unsigned codePage);

// Characters that the code page lacks become '?'; none is replaced by a
// look-alike, so no full-width '\' or ':' can turn into a separator.
std::string bytesFromWide(std::wstring_view text, unsigned codePage);

}  // namespace host

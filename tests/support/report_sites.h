// The offsets of the failure report, as the README lists them, and the
// report's text. Written here as literals, never through the program's own
// constants, so a wrong offset cannot hide on both sides.
#pragma once

#include <cstdio>
#include <string>

namespace site {
constexpr int allocateConsole = 0x0027;
constexpr int readNodeConfig = 0x0051;
constexpr int closeNodeConfig = 0x0066;
constexpr int openUsers = 0x00A4;
constexpr int readUser = 0x00CE;
constexpr int closeUsers = 0x00E3;
constexpr int allocateRosterName = 0x0112;
constexpr int openLog = 0x0185;
constexpr int createTemporary = 0x01A2;
constexpr int readLog = 0x01D8;
constexpr int writeTemporary = 0x0207;
constexpr int closeLog = 0x0231;
constexpr int flushTemporary = 0x0246;
constexpr int closeTemporary = 0x025B;
constexpr int replaceLog = 0x0284;
constexpr int flushLogDirectory = 0x02A9;
constexpr int eraseTemporary = 0x02CE;
}  // namespace site

// "Runtime error NNN at 0000:XXXX." CR LF.
inline std::string failureReport(int code, int offset) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.\r\n", code,
                offset);
  return text;
}

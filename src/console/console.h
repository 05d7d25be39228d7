// The console: every message of the run, shown as the BBS's text screen
// would show it.
//
// Screen mode (the console is a terminal): the console keeps its own cursor
// column and wraps at the terminal's last column itself; bell, backspace,
// carriage return and line feed move the cursor, every other byte is drawn as
// its code page 437 glyph. Line mode (a pipe or a file): every byte of a text
// is drawn as its glyph, control bytes included, and only a line end or a
// return to column 1 ends a line, so no stored name can break or forge one.
//
// A request's bytes are gathered in a buffer of 128 bytes, put on the screen
// whenever it is full and at the end of the request (removal messages then
// wait a little more: see keepScreenCurrent). After each such output
// the break key is tested, so a break shows after the text of the request
// that noticed it. Console output never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/pstring.h"

// One item of a write request: a text or a 32-bit signed number.
struct ConsoleItem {
  ConsoleItem(const PString& text)
      : bytes(text.chars.data()), size(text.length) {}
  ConsoleItem(const char* fixedText);
  ConsoleItem(std::int32_t value) : isNumber(true), number(value) {}

  const char* bytes = nullptr;
  std::size_t size = 0;
  bool isNumber = false;
  std::int32_t number = 0;
};

enum class ConsoleMode { screen, line };

// Binds the console to standard error, in screen mode when it is a terminal.
void bindConsole();

// Binds the console in the given mode and width; the column is 1.
void bindConsoleTo(ConsoleMode mode, int width);

// Writes the items at the cursor, without a line end.
void write(std::initializer_list<ConsoleItem> items);

// Writes the items, then the line end (CR LF on the screen).
void writeLine(std::initializer_list<ConsoleItem> items = {});

// As writeLine, but the line may wait as removal messages do (see
// keepScreenCurrent): for messages that each keep a row of their own, on
// the screen too, and still cost no write each.
void writeLineThatMayWait(std::initializer_list<ConsoleItem> items);

// Moves the cursor to column 1 of its row; nothing is erased.
void returnToColumnOne();

// Removal messages gather before they reach the console: on a terminal for
// at most a frame of the screen (1/30 s), where what a later message of the
// same frame draws over is not sent. A long task calls this now and then, so
// that what waits shows in time even when nothing follows it.
void keepScreenCurrent();

// Puts whatever a stopped request left in the buffer on the screen; in line
// mode an unfinished line is ended.
void closeConsole();

// Writes "^C" and a line end at the cursor (in line mode on a line of its
// own), with no break test.
void writeBreakMark();

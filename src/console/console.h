// The console: every message of the run, shown as the BBS's text screen
// would show it (console_render draws it, console_output gathers it).
//
// A request's bytes are gathered in a buffer of 128 bytes, put out whenever
// it is full and at the end of the request (removal messages then wait a
// little more: see keepScreenCurrent). After each such output the break key
// is tested, so a break shows after the text of the request that noticed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/pstring.h"
#include "console/console_output.h"
#include "console/held_lines.h"

namespace quorvex {

// One item of a write request: a text or a 32-bit signed number.
struct ConsoleItem {
  ConsoleItem(const PString& text)
      : bytes(text.chars.data()), size(text.length) {}
  ConsoleItem(const char* fixedText)
      : bytes(fixedText), size(std::strlen(fixedText)) {}
  ConsoleItem(const char* text, std::size_t length)
      : bytes(text), size(length) {}
  ConsoleItem(std::int32_t value) : isNumber(true), number(value) {}

  const char* bytes = nullptr;
  std::size_t size = 0;
  bool isNumber = false;
  std::int32_t number = 0;
};

// Writes the items at the cursor, without a line end.
void write(std::initializer_list<ConsoleItem> items);

// Writes the items, then the line end (CR LF on the screen).
void writeLine(std::initializer_list<ConsoleItem> items = {});

// As writeLine, but the line may wait as removal messages do (see
// keepScreenCurrent): for messages that each keep a row of their own, on
// the screen too, and still cost no write each.
void writeLineThatMayWait(std::initializer_list<ConsoleItem> items);

// On the main thread: shows an entry a second pass held back, as the
// request that held it would have shown it.
void showHeldEntry(HeldKind kind, const char* bytes, std::size_t size);

}  // namespace quorvex

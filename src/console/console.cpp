#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "console/run_stop.h"

namespace quorvex {

namespace {

// A second pass's request, held back whole: its text in one piece, a
// number in the digits it would show.
void holdRequest(std::initializer_list<ConsoleItem> items, HeldKind kind) {
  char text[1024];
  std::size_t size = 0;
  for (const ConsoleItem& item : items) {
    if (item.isNumber) {
      size = static_cast<std::size_t>(
          std::to_chars(text + size, text + sizeof text, item.number).ptr -
          text);
    } else {
      std::size_t taken = std::min(item.size, sizeof text - size);
      std::memcpy(text + size, item.bytes, taken);
      size += taken;
    }
  }
  holdEntry(kind, text, size);
}

void writeRequest(std::initializer_list<ConsoleItem> items, bool endsLine,
                  Hold hold) {
  if (holdsLines()) {
    holdRequest(items, !endsLine                ? HeldKind::write
                       : hold == Hold::writeNow ? HeldKind::line
                                                : HeldKind::lineThatMayWait);
    return;
  }
  for (const ConsoleItem& item : items) {
    if (item.isNumber) {
      std::string digits = std::to_string(item.number);
      appendToRequest(digits.data(), digits.size(), testBreakRequest);
    } else {
      appendToRequest(item.bytes, item.size, testBreakRequest);
    }
  }
  if (endsLine)
    appendLineEndToRequest(testBreakRequest);
  putRequestOut(hold);
  testBreakRequest();
}

}  // namespace

void write(std::initializer_list<ConsoleItem> items) {
  writeRequest(items, false, Hold::mayWait);
}

void writeLine(std::initializer_list<ConsoleItem> items) {
  writeRequest(items, true, Hold::writeNow);
}

void writeLineThatMayWait(std::initializer_list<ConsoleItem> items) {
  writeRequest(items, true, Hold::mayWait);
}

void showHeldEntry(HeldKind kind, const char* bytes, std::size_t size) {
  ConsoleItem text(bytes, size);
  if (kind == HeldKind::write)
    write({text});
  else if (kind == HeldKind::line)
    writeLine({text});
  else if (kind == HeldKind::lineThatMayWait)
    writeLineThatMayWait({text});
  else if (kind == HeldKind::returnToColumnOne)
    returnToColumnOne();
}

}  // namespace quorvex

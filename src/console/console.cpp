#include "console/console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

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

// A request of a few texts, a removal message among them, is appended in one
// step when that gives the same bytes; each removal would otherwise pay for
// every text and each half of its line end on its own.
bool appendedInOneStep(std::initializer_list<ConsoleItem> items,
                       bool endsLine) {
  std::array<std::string_view, 4> texts;
  if (items.size() > texts.size())
    return false;
  std::size_t count = 0;
  for (const ConsoleItem& item : items) {
    if (item.isNumber)
      return false;
    texts[count++] = std::string_view(item.bytes, item.size);
  }
  return appendTextsInOneStep(texts.data(), count, endsLine);
}

void appendItems(std::initializer_list<ConsoleItem> items, bool endsLine) {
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
}

void writeRequest(std::initializer_list<ConsoleItem> items, bool endsLine,
                  Hold hold) {
  if (holdsLines()) {
    holdRequest(items, !endsLine                ? HeldKind::write
                       : hold == Hold::writeNow ? HeldKind::line
                                                : HeldKind::lineThatMayWait);
    return;
  }
  if (!appendedInOneStep(items, endsLine))
    appendItems(items, endsLine);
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

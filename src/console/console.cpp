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

// A second pass's request, held back as the text it would show, a number
// in its digits. A text longer than the buffer is held in parts, which are
// shown as the same text, the line end with the last (as holdEntry does).
void holdRequest(std::initializer_list<ConsoleItem> items, HeldKind kind) {
  char text[1024];
  std::size_t size = 0;
  auto append = [&](const char* bytes, std::size_t length) {
    while (length > 0) {
      if (size == sizeof text) {
        holdEntry(HeldKind::write, text, size);
        size = 0;
      }
      std::size_t taken = std::min(length, sizeof text - size);
      std::memcpy(text + size, bytes, taken);
      size += taken;
      bytes += taken;
      length -= taken;
    }
  };
  for (const ConsoleItem& item : items) {
    if (item.isNumber) {
      char digits[12];
      char* end =
          std::to_chars(digits, digits + sizeof digits, item.number).ptr;
      append(digits, static_cast<std::size_t>(end - digits));
    } else {
      append(item.bytes, item.size);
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

// Unlike the other two entry points, this one passes Hold::writeNow, so its line is not marked as
// one that may wait.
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

#include "console/console.h"

#include <cstring>
#include <string>

#include "console/run_stop.h"

namespace {

void putOutAndTestBreak(Hold hold) {
  putRequestOut(hold);
  testBreakRequest();
}

void putOutFullBuffer() {
  if (requestBufferFull())
    putOutAndTestBreak(Hold::mayWait);
}

void appendBytes(const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t taken = appendToRequest(bytes, size);
    bytes += taken;
    size -= taken;
    putOutFullBuffer();
  }
}

void appendNumber(std::int32_t number) {
  std::string digits = std::to_string(number);
  appendBytes(digits.data(), digits.size());
}

void appendItems(std::initializer_list<ConsoleItem> items) {
  for (const ConsoleItem& item : items) {
    if (item.isNumber)
      appendNumber(item.number);
    else
      appendBytes(item.bytes, item.size);
  }
}

void appendLineEnd() {
  for (ConsoleCell half : {lineEndReturn, lineEndFeed}) {
    appendCellToRequest(half);
    putOutFullBuffer();
  }
}

}  // namespace

ConsoleItem::ConsoleItem(const char* fixedText)
    : bytes(fixedText), size(std::strlen(fixedText)) {}

void write(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  putOutAndTestBreak(Hold::mayWait);
}

void writeLine(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  appendLineEnd();
  putOutAndTestBreak(Hold::writeNow);
}

void writeLineThatMayWait(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  appendLineEnd();
  putOutAndTestBreak(Hold::mayWait);
}

#include "console/console.h"

#include <string>

#include "console/run_stop.h"

namespace quorvex {

namespace {

void writeRequest(std::initializer_list<ConsoleItem> items, bool endsLine,
                  Hold hold) {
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

}  // namespace quorvex

#include "console/run_stop.h"

#include <cstdio>

#include "console/console_output.h"
#include "host/host.h"

std::uint16_t pendingIoError = 0;
volatile std::sig_atomic_t breakPending = 0;

namespace {

// Set by the host's own break request (the job stopped, the terminal gone).
volatile std::sig_atomic_t hostBreakPending = 0;

void (*stopWriteOut)(void*) = nullptr;
void* stopWriteOutContext = nullptr;

bool stopping = false;

void writeFailureReport(int code, CheckSite site) {
  char report[40];
  int size = std::snprintf(report, sizeof report,
                           "Runtime error %03d at 0000:%04X.\r\n", code & 0xFF,
                           checkSites[static_cast<std::size_t>(site)].offset);
  host::writeStandardOutput(report, static_cast<std::size_t>(size));
}

[[noreturn]] void stopRun(int status, bool failed, CheckSite site) {
  stopping = true;
  closeConsole();
  if (breakPending) {
    breakPending = 0;
    host::discardWaitingKeystrokes();
    writeBreakMark();
    status = 255;
    failed = false;
  }
  if (stopWriteOut != nullptr)
    stopWriteOut(stopWriteOutContext);
  host::restoreTerminal();
  host::removeBreakHandlers();
  if (failed)
    writeFailureReport(status, site);
  host::exitProcess(status & 0xFF);
}

// A break that the host raised while a file operation was in progress ends
// the run at the end of that operation, without "^C".
void testHostBreak() {
  if (hostBreakPending && !stopping) {
    breakPending = 0;
    stopRun(255, false, CheckSite{});
  }
}

}  // namespace

void startUp() {
  // Nothing of an earlier run counts, where one process makes many.
  pendingIoError = 0;
  breakPending = 0;
  hostBreakPending = 0;
  stopping = false;
  host::installBreakHandlers(&breakPending, &hostBreakPending);
  bool consoleBound = bindConsole();
  host::suppressBreakEcho();
  if (!consoleBound)
    runError(203, CheckSite::allocateConsole);
}

void haltRun(int status) {
  stopRun(status, false, CheckSite{});
}

void runError(int code, CheckSite site) {
  stopRun(code, true, site);
}

void checkIo(CheckSite site) {
  if (std::uint16_t code = takeIoError())
    runError(code, site);
}

std::uint16_t takeIoError() {
  testHostBreak();
  std::uint16_t code = pendingIoError;
  pendingIoError = 0;
  return code;
}

void testBreakRequest() {
  testHostBreak();
  if (breakPending && !stopping) {
    breakPending = 0;
    stopping = true;
    host::discardWaitingKeystrokes();
    writeBreakMark();
    stopRun(255, false, CheckSite{});
  }
}

void registerStopWriteOut(void (*writeOut)(void*), void* context) {
  stopWriteOut = writeOut;
  stopWriteOutContext = context;
}

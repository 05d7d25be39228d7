#include "console/run_stop.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/console_output.h"
#include "console/console_render.h"
#include "host/host.h"

namespace quorvex {

constinit thread_local std::uint16_t pendingIoError = 0;
volatile std::sig_atomic_t breakPending = 0;

namespace {

// Set by the host's own break request (the job stopped, the terminal gone).
volatile std::sig_atomic_t hostBreakPending = 0;

// What the main thread and a second pass registered.
struct StopWriteOut {
  void (*writeOut)(void*) = nullptr;
  void* context = nullptr;
};
StopWriteOut stopWriteOuts[2];

StopWriteOut& stopWriteOutOfThisThread() {
  return stopWriteOuts[holdsLines() ? 1 : 0];
}

bool stopping = false;

bool explainFailure = false;

// What was known of the pending failure when it was set; held in place, so
// that explaining a failure asks for no memory until the report is out.
struct FailureDetail {
  char fileName[80] = {};
  char reason[160] = {};
};
thread_local FailureDetail pendingDetail;

// The run's own words for a code that it, not the system, gave.
const char* reasonOfRun(int code) {
  switch (code) {
    case 5:
      return "refused: the file is marked read-only, is a link, or is one "
             "the run must not change";
    case 32:
      return "in use: another run holds it, or it changed under the run";
    case 100:
      return "fewer bytes than a record were left";
    case 101:
      return "the disk took a write only in part";
    case 203:
      return "not enough memory";
    default:
      return "failed";
  }
}

void writeExplanation(int code, CheckSite site, const FailureDetail& detail) {
  std::string line = "quorvex: ";
  if (detail.fileName[0] != 0) {
    std::string hostName = host::hostNameOf(detail.fileName);
    ConsoleRender asStoredText;
    for (char c : hostName)
      renderCell(&asStoredText, static_cast<unsigned char>(c), &line);
    line += ": ";
  }
  line += detail.reason[0] != 0 ? detail.reason : reasonOfRun(code);
  line += " (";
  line += checkSites[static_cast<std::size_t>(site)].operation;
  line += ")";
  line += host::lineModeLineEnd();
  host::writeConsole(line.data(), line.size());
}

void writeFailureReport(int code, CheckSite site) {
  char report[40];
  int size = std::snprintf(report, sizeof report,
                           "Runtime error %03d at 0000:%04X.\r\n", code & 0xFF,
                           checkSites[static_cast<std::size_t>(site)].offset);
  host::writeStandardOutput(report, static_cast<std::size_t>(size));
}

// A pass on a second thread holds its stop back for the main thread, which
// makes it where a run of one pass after the other would.
[[noreturn]] void holdStop(int status, bool failed, CheckSite site,
                           const FailureDetail& detail) {
  HeldStop stop{status, failed, site};
  std::memcpy(stop.fileName, detail.fileName, sizeof stop.fileName);
  std::memcpy(stop.reason, detail.reason, sizeof stop.reason);
  holdStopAndPark(stop);
}

[[noreturn]] void stopRun(int status, bool failed, CheckSite site,
                          const FailureDetail& detail = FailureDetail{}) {
  if (holdsLines())
    holdStop(status, failed, site, detail);
  // The second pass stays where it is parked until the process ends, its
  // records written out with the main thread's.
  parkSecondPass();
  stopping = true;
  closeConsole();
  if (breakPending) {
    breakPending = 0;
    host::discardWaitingKeystrokes();
    writeBreakMark();
    status = 255;
    failed = false;
  }
  for (const StopWriteOut& registered : stopWriteOuts) {
    if (registered.writeOut != nullptr)
      registered.writeOut(registered.context);
  }
  host::restoreTerminal();
  host::removeBreakHandlers();
  if (failed)
    writeFailureReport(status, site);
  if (failed && explainFailure)
    codeOrNoMemory([&] {
      writeExplanation(status, site, detail);
      return 0;
    });
  host::exitProcess(status & 0xFF);
}

// A break that the host raised while a file operation was in progress ends
// the run at the end of that operation, without "^C".
void testHostBreak() {
  if (holdsLines()) {
    parkIfAsked();  // the main thread answers the host
    return;
  }
  HeldStop urgent;
  if (!stopping && takeUrgentStop(&urgent))
    makeStopOfSecondPass(urgent);
  if (hostBreakPending && !stopping) {
    breakPending = 0;
    stopRun(255, false, CheckSite{});
  }
}

}  // namespace

void startUp() {
  // The run's stop begins with nothing pending, no break and no stop under
  // way, whatever came before it.
  pendingIoError = 0;
  breakPending = 0;
  hostBreakPending = 0;
  stopping = false;
  explainFailure = false;
  pendingDetail = FailureDetail{};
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
  if (pendingIoError == 0) {
    takeIoError();  // the host's break is tested all the same
    return;
  }
  FailureDetail detail = pendingDetail;
  std::uint16_t code = takeIoError();
  stopRun(code, true, site, detail);
}

std::uint16_t takeIoError() {
  testHostBreak();
  std::uint16_t code = pendingIoError;
  pendingIoError = 0;
  pendingDetail = FailureDetail{};
  return code;
}

void setPendingIoError(int code, const char* fileName) {
  if (code == 0)
    return;
  pendingIoError = static_cast<std::uint16_t>(code);
  std::snprintf(pendingDetail.fileName, sizeof pendingDetail.fileName, "%s",
                fileName);
  host::systemReasonFor(code, pendingDetail.reason,
                        sizeof pendingDetail.reason);
}

void explainFailures(bool explain) {
  explainFailure = explain;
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
  stopWriteOutOfThisThread() = {writeOut, context};
}

void makeStopOfSecondPass(const HeldStop& stop) {
  FailureDetail detail;
  std::memcpy(detail.fileName, stop.fileName, sizeof detail.fileName);
  std::memcpy(detail.reason, stop.reason, sizeof detail.reason);
  stopRun(stop.status, stop.failed, stop.site, detail);
}

}  // namespace quorvex

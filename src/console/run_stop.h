// Every way a run ends. A file operation that fails leaves its code in
// pendingIoError; the caller follows every file operation at once with
// checkIo (or takeIoError, where it answers the failure itself).
//
// The stop, whatever its cause: the console is closed (text still waiting
// is shown first, and in line mode an unfinished line is ended); a break key
// still pending takes the stop over ("^C", status 255, no report); what
// registerStopWriteOut registered is written out; the host's handlers and
// terminal settings are put back; after a failure the report "Runtime error
// NNN at 0000:XXXX." goes to standard output; the process ends. Nothing is
// erased or rolled back.
#pragma once

#include <csignal>
#include <cstdint>
#include <new>

#include "base/check_sites.h"
#include "console/held_lines.h"

namespace quorvex {

// The code of the last failed file operation, 0 when none is pending. Each
// thread has its own: a pass on a second thread keeps its failure to itself
// until the main thread makes its stop (see held_lines.h).
extern constinit thread_local std::uint16_t pendingIoError;

// Leaves `code` pending as the failure of an operation on the file named
// `fileName` (as the run built the name), and keeps what the host tells of
// the failure for the explanation (see explainFailures). The one way the
// pending code is set: 0, an operation's success, leaves whatever is pending
// as it is, so that an operation hands on its outcome in one call.
void setPendingIoError(int code, const char* fileName);

// With `explain`, every failure report is followed by one line on standard
// error: the file's name as the host was given it, the system's reason in
// its own words (or the run's, where the run itself refused) and what the
// run was doing. The name is drawn as stored text is, so that no byte of it
// drives a terminal. The report itself does not change.
void explainFailures(bool explain);

// Set by the break key at any moment.
extern volatile std::sig_atomic_t breakPending;

// Starts the run afresh (no failure or break pending, no stop under way),
// installs the break handlers and binds the console; called before the
// run's first step.
void startUp();

// Ends the run with `status` and no failure report.
[[noreturn]] void haltRun(int status);

// Ends the run with `code` as status and the failure report naming `site`.
[[noreturn]] void runError(int code, CheckSite site);

// Stops the run through runError when a file error is pending.
void checkIo(CheckSite site);

// Returns the pending file error code and clears it, with what was kept
// for its explanation.
std::uint16_t takeIoError();

// Runs `operation`, which answers a code, and answers 203 when memory it
// asked for (for a name, say, here or in the host) could not be had: so a
// lack of memory stops the run at the operation's own check, as a failed
// file operation does, and no exception leaves the operation.
template <typename Operation>
int codeOrNoMemory(Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return 203;
  }
}

// On the main thread: makes the stop that a pass on a second thread met,
// with its report at its site.
[[noreturn]] void makeStopOfSecondPass(const HeldStop& stop);

// Called by the console after each output: a pending break key writes "^C"
// and stops with 255; the host's own break request stops with 255 silently.
void testBreakRequest();

// Registers what must be written out at any stop, whatever its cause: the
// data layer's records that were handed over but still wait in memory. The
// stop calls writeOut(context) after the console is closed and before the
// process ends, so that every record given to the data layer is in its file
// by then; the stop itself knows nothing of record files. One registration
// a thread (the main thread's, and a second pass's, which the stop writes
// out once that pass is parked); a later one takes its place, and a null
// writeOut takes it back.
void registerStopWriteOut(void (*writeOut)(void* context), void* context);

}  // namespace quorvex

// The console of a pass that runs on a second thread, beside the run's
// first pass: everything it would show, and its stop, wait in a bounded
// buffer until the main thread reaches that pass in the run's own order and
// shows them there, each with the break test it would have had. The second
// pass changes nothing beside its log before the main thread has shown all
// it held back until then (awaitTurnToChange), so that a break or a stop
// the main thread makes leaves the log as a run of one pass after the
// other leaves it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/check_sites.h"

namespace quorvex {

// What one held-back entry asks of the console or of the run.
enum class HeldKind : std::uint8_t {
  write,            // text at the cursor
  line,             // text and the line end
  lineThatMayWait,  // the same, waiting as removal messages do
  returnToColumnOne,
  turn,  // the pass waits for its turn to change files
  stop,  // the pass stopped: the run stops here
  end,   // the pass is over
};

// A stop the second pass met, as the main thread is to make it.
struct HeldStop {
  int status = 0;
  bool failed = false;
  CheckSite site{};
  char fileName[80] = {};
  char reason[160] = {};
};

// Takes the buffer's memory, before the second thread starts; false when it
// cannot be had (the run then cleans one log after the other).
bool reserveHeldLines();

// On the main thread, once the second thread is under way.
void noteSecondPassStarted();

// On the second thread, before anything else: from here on its console
// requests and its stop are held back.
void holdLinesOnThisThread();

// Whether this thread's console requests are held back.
bool holdsLines();

// On a thread that holds its lines: appends an entry, waiting while the
// buffer is full. Where the main thread has asked the second pass to stop,
// the thread parks instead and never returns.
void holdEntry(HeldKind kind, const char* bytes = nullptr,
               std::size_t size = 0);

// On a thread that holds its lines: holds `stop` back and parks the thread
// for good. A full disk, which ends the run at once, is also handed to the
// main thread's next check (takeUrgentStop).
[[noreturn]] void holdStopAndPark(const HeldStop& stop);

// On a thread that holds its lines, where it may stop: parks there for good
// once the main thread has asked it to.
void parkIfAsked();

// On the second thread, before its first change beside its log: waits until
// the main thread has shown every entry held back so far and given the turn.
// Does nothing on a thread that does not hold its lines.
void awaitTurnToChange();

// What the main thread does with the held-back entries as it meets them:
// `turn` when the second pass is to have its turn, `stop` to make the stop
// (it does not return), and `waiting` now and then while none is there.
struct HeldLinesShown {
  void (*turn)(void* context);
  void (*stop)(const HeldStop& stop);
  void (*waiting)();
  void (*show)(HeldKind kind, const char* bytes, std::size_t size);
  void* context;
};

// On the main thread: takes the entries in order, as `shown` says, until
// the second pass's end.
void showHeldLines(const HeldLinesShown& shown);

// On the main thread, at a stop: asks a second pass still at work to park
// at its next check and waits until it has. Nothing when there is none.
void parkSecondPass();

// On the main thread: true, with the stop, when the second pass met a full
// disk, which ends the run at once.
bool takeUrgentStop(HeldStop* stop);

}  // namespace quorvex

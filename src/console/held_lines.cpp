#include "console/held_lines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace quorvex {

namespace {

// Some thirty thousand removal lines: enough that the second pass seldom
// waits for the main thread while the first pass runs (a few percent of a
// large log's records removed), and memory that no number of removals makes
// grow. Only what has been used of it is resident.
constexpr std::size_t bufferSize = 1024 * 1024;

// An entry is its kind, its size in two bytes and its bytes.
constexpr std::size_t entryHead = 3;

// The longest entry: a stop, or a request's text taken in pieces.
constexpr std::size_t textPiece = 512;
static_assert(sizeof(HeldStop) <= textPiece);

// What the second pass holds before it wakes the main thread.
constexpr std::size_t wakingFill = 64 * 1024;

// How long the main thread waits for an entry before it looks at the screen
// and at the host's break request again.
constexpr auto waitingTurn = std::chrono::milliseconds(20);

struct HeldLines {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<char[]> ring;
  std::unique_ptr<char[]> taken;  // the main thread's copy of what it shows
  std::size_t first = 0;          // where the oldest entry begins
  std::size_t used = 0;
  bool mainWaits = false;
  bool secondWaits = false;
  bool awaitsMain = false;  // an entry is held that the pass waits on
  bool turnGiven = false;
  // Read at every check of the second pass, without the lock.
  std::atomic<bool> parkAsked{false};
  bool parked = false;
  bool ended = false;
  bool started = false;
  HeldStop urgentStop;
  std::atomic<bool> urgent{false};
};

HeldLines held;

thread_local bool holding = false;

[[noreturn]] void parkLocked(std::unique_lock<std::mutex>* lock) {
  held.parked = true;
  held.changed.notify_all();
  for (;;)
    held.changed.wait(*lock);
}

void parkLockedIfAsked(std::unique_lock<std::mutex>* lock) {
  if (held.parkAsked)
    parkLocked(lock);
}

void putBytes(const void* bytes, std::size_t size) {
  if (size == 0)
    return;  // a turn carries no bytes, and perhaps no pointer to them
  const char* from = static_cast<const char*>(bytes);
  std::size_t at = (held.first + held.used) % bufferSize;
  std::size_t head = std::min(size, bufferSize - at);
  std::memcpy(held.ring.get() + at, from, head);
  std::memcpy(held.ring.get(), from + head, size - head);
  held.used += size;
}

void takeBytes(void* bytes, std::size_t size) {
  char* to = static_cast<char*>(bytes);
  std::size_t head = std::min(size, bufferSize - held.first);
  std::memcpy(to, held.ring.get() + held.first, head);
  std::memcpy(to + head, held.ring.get(), size - head);
  held.first = (held.first + size) % bufferSize;
  held.used -= size;
}

void holdPiece(HeldKind kind, const void* bytes, std::size_t size) {
  std::unique_lock<std::mutex> lock(held.mutex);
  for (;;) {
    parkLockedIfAsked(&lock);
    if (bufferSize - held.used >= entryHead + size)
      break;
    held.secondWaits = true;
    held.changed.wait(lock);
    held.secondWaits = false;
  }
  unsigned char head[entryHead] = {static_cast<unsigned char>(kind),
                                   static_cast<unsigned char>(size & 0xFF),
                                   static_cast<unsigned char>(size >> 8)};
  putBytes(head, entryHead);
  putBytes(bytes, size);
  if (kind == HeldKind::end)
    held.ended = true;
  if (kind == HeldKind::turn || kind == HeldKind::stop || held.ended)
    held.awaitsMain = true;
  if ((held.mainWaits && (held.used >= wakingFill || held.awaitsMain)) ||
      held.ended)
    held.changed.notify_all();
}

// Everything held back so far, into `batch`; its size. The main thread
// waits for wakingFill, an entry that waits for it, or a while: the second
// pass then wakes it a few times a buffer, not at every line.
std::size_t takeHeld(const HeldLinesShown& shown, char* batch) {
  std::unique_lock<std::mutex> lock(held.mutex);
  for (;;) {
    if (held.used >= wakingFill || held.awaitsMain)
      break;
    held.mainWaits = true;
    bool timedOut =
        held.changed.wait_for(lock, waitingTurn) == std::cv_status::timeout;
    held.mainWaits = false;
    if (timedOut && held.used > 0)
      break;
    if (timedOut) {
      lock.unlock();
      shown.waiting();
      lock.lock();
    }
  }
  std::size_t size = held.used;
  takeBytes(batch, size);
  held.awaitsMain = false;
  if (held.secondWaits)
    held.changed.notify_all();
  return size;
}

}  // namespace

bool reserveHeldLines() {
  try {
    held.ring.reset(new char[bufferSize]);
    held.taken.reset(new char[bufferSize]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void noteSecondPassStarted() {
  std::lock_guard<std::mutex> lock(held.mutex);
  held.started = true;
}

void holdLinesOnThisThread() {
  holding = true;
}

bool holdsLines() {
  return holding;
}

void holdEntry(HeldKind kind, const char* bytes, std::size_t size) {
  do {
    std::size_t piece = std::min(size, textPiece);
    // A request longer than a piece is shown as the same text in parts, the
    // line end with the last.
    bool last = piece == size;
    holdPiece(last ? kind : HeldKind::write, bytes, piece);
    bytes += piece;
    size -= piece;
  } while (size > 0);
}

void holdStopAndPark(const HeldStop& stop) {
  if (stop.failed && stop.status == 101) {
    std::lock_guard<std::mutex> lock(held.mutex);
    held.urgentStop = stop;
    held.urgent.store(true, std::memory_order_release);
  }
  holdPiece(HeldKind::stop, &stop, sizeof stop);
  std::unique_lock<std::mutex> lock(held.mutex);
  parkLocked(&lock);
}

void parkIfAsked() {
  if (!held.parkAsked.load(std::memory_order_relaxed))
    return;
  std::unique_lock<std::mutex> lock(held.mutex);
  parkLocked(&lock);
}

void awaitTurnToChange() {
  if (!holding)
    return;
  holdPiece(HeldKind::turn, nullptr, 0);
  std::unique_lock<std::mutex> lock(held.mutex);
  while (!held.turnGiven) {
    parkLockedIfAsked(&lock);
    held.changed.wait(lock);
  }
  held.turnGiven = false;
}

void showHeldLines(const HeldLinesShown& shown) {
  char* batch = held.taken.get();
  for (;;) {
    std::size_t size = takeHeld(shown, batch);
    for (std::size_t at = 0; at < size;) {
      auto kind = static_cast<HeldKind>(batch[at]);
      std::size_t length =
          static_cast<unsigned char>(batch[at + 1]) |
          static_cast<std::size_t>(static_cast<unsigned char>(batch[at + 2]))
              << 8;
      const char* bytes = batch + at + entryHead;
      at += entryHead + length;
      if (kind == HeldKind::turn) {
        shown.turn(shown.context);
        std::lock_guard<std::mutex> lock(held.mutex);
        held.turnGiven = true;
        held.changed.notify_all();
      } else if (kind == HeldKind::stop) {
        HeldStop stop;
        std::memcpy(&stop, bytes, sizeof stop);
        shown.stop(stop);
        return;
      } else if (kind == HeldKind::end) {
        return;
      } else {
        shown.show(kind, bytes, length);
      }
    }
  }
}

void parkSecondPass() {
  if (holding)
    return;
  std::unique_lock<std::mutex> lock(held.mutex);
  if (!held.started)
    return;
  held.parkAsked = true;
  held.changed.notify_all();
  while (!held.parked && !held.ended)
    held.changed.wait(lock);
}

bool takeUrgentStop(HeldStop* stop) {
  if (!held.urgent.load(std::memory_order_acquire))
    return false;
  std::lock_guard<std::mutex> lock(held.mutex);
  *stop = held.urgentStop;
  return true;
}

}  // namespace quorvex

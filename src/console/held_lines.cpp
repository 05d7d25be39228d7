#include "console/held_lines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace quorvex {

namespace {

// Some two thousand removal lines: enough that the second pass seldom waits
// for the main thread, and memory that no number of removals makes grow.
constexpr std::size_t bufferSize = 64 * 1024;

// An entry is its kind, its size in two bytes and its bytes.
constexpr std::size_t entryHead = 3;

// The longest entry: a stop, or a request's text taken in pieces.
constexpr std::size_t textPiece = 512;
static_assert(sizeof(HeldStop) <= textPiece);

// How long the main thread waits for an entry before it looks at the screen
// and at the host's break request again.
constexpr auto waitingTurn = std::chrono::milliseconds(20);

struct HeldLines {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> ring;
  std::size_t first = 0;  // where the oldest entry begins
  std::size_t used = 0;
  bool mainWaits = false;
  bool secondWaits = false;
  bool turnGiven = false;
  bool parkAsked = false;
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
  const char* from = static_cast<const char*>(bytes);
  std::size_t at = (held.first + held.used) % bufferSize;
  std::size_t head = std::min(size, bufferSize - at);
  std::memcpy(held.ring.data() + at, from, head);
  std::memcpy(held.ring.data(), from + head, size - head);
  held.used += size;
}

void takeBytes(void* bytes, std::size_t size) {
  char* to = static_cast<char*>(bytes);
  std::size_t head = std::min(size, bufferSize - held.first);
  std::memcpy(to, held.ring.data() + held.first, head);
  std::memcpy(to + head, held.ring.data(), size - head);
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
  if (held.mainWaits || held.ended)
    held.changed.notify_all();
}

// The oldest entry, waiting for one; its bytes go to `bytes`.
HeldKind takeEntry(const HeldLinesShown& shown, char* bytes,
                   std::size_t* size) {
  std::unique_lock<std::mutex> lock(held.mutex);
  while (held.used == 0) {
    held.mainWaits = true;
    bool timedOut =
        held.changed.wait_for(lock, waitingTurn) == std::cv_status::timeout;
    held.mainWaits = false;
    if (timedOut && held.used == 0) {
      lock.unlock();
      shown.waiting();
      lock.lock();
    }
  }
  unsigned char head[entryHead];
  takeBytes(head, entryHead);
  *size = head[1] | static_cast<std::size_t>(head[2]) << 8;
  takeBytes(bytes, *size);
  if (held.secondWaits)
    held.changed.notify_all();
  return static_cast<HeldKind>(head[0]);
}

}  // namespace

bool reserveHeldLines() {
  try {
    held.ring.resize(bufferSize);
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
  std::unique_lock<std::mutex> lock(held.mutex);
  parkLockedIfAsked(&lock);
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
  alignas(HeldStop) char bytes[textPiece];
  for (;;) {
    std::size_t size = 0;
    HeldKind kind = takeEntry(shown, bytes, &size);
    switch (kind) {
      case HeldKind::turn: {
        shown.turn(shown.context);
        std::lock_guard<std::mutex> lock(held.mutex);
        held.turnGiven = true;
        held.changed.notify_all();
        break;
      }
      case HeldKind::stop: {
        HeldStop stop;
        std::memcpy(&stop, bytes, sizeof stop);
        shown.stop(stop);
        return;
      }
      case HeldKind::end:
        return;
      default:
        shown.show(kind, bytes, size);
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

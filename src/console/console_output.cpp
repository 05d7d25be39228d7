#include "console/console_output.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "console/held_lines.h"
#include "host/host.h"

namespace quorvex {

namespace {

constexpr std::size_t bufferSize = 128;

// The most bytes a glyph takes, and a cell with what its rendering may add
// (a line feed that keeps its column, a row drawn over that it closes).
constexpr std::size_t glyphBytes = 3, cellBytes = 32;

// Each write to the console costs a system call and wakes its reader (a
// pipe's, a terminal's): removal messages are gathered up to this many
// bytes. Every line of the run's own is written at once, and so is
// everything at the stop, however the run stops.
constexpr std::size_t blockSize = 4096;

// On a terminal a person watches: what is gathered waits no longer than a
// frame of the screen, so that it shows as soon as the eye could tell.
constexpr std::uint64_t screenFrameMilliseconds = 1000 / 30;

struct ConsoleState {
  ConsoleRender render;
  // The cells of the request not yet put out. Each is drawn as it is
  // appended, so only their count is kept.
  std::size_t used = 0;
  // What a return to column 1 sends (a carriage return, or in line mode a
  // line end) goes out with the next output, so that on a terminal a
  // removal message costs one write.
  bool returnPending = false;
  // The gathered bytes, and on the screen since when its oldest one waits.
  std::string text;
  std::uint64_t textSince = 0;
};

ConsoleState console;

bool onScreen() {
  return console.render.mode == ConsoleMode::screen;
}

bool textWaits() {
  return !console.text.empty() || console.render.row.open;
}

bool frameDue() {
  return onScreen() && textWaits() &&
         host::monotonicMilliseconds() - console.textSince >=
             screenFrameMilliseconds;
}

void noteTextWaiting() {
  if (onScreen() && !textWaits())
    console.textSince = host::monotonicMilliseconds();
}

void sendTextNow() {
  sendRowDrawnOver(&console.render, &console.text);
  if (!console.text.empty())
    host::writeConsole(console.text.data(), console.text.size());
  console.text.clear();
}

// A cell is drawn as it is appended, so that a pending return goes out
// before the text that follows it.
void takePendingReturn() {
  if (!console.returnPending)
    return;
  console.returnPending = false;
  noteTextWaiting();
  renderReturnToColumnOne(&console.render, &console.text);
}

void appendCell(ConsoleCell cell) {
  takePendingReturn();
  noteTextWaiting();
  renderCell(&console.render, cell, &console.text);
  ++console.used;
}

void putOutFullBuffer(void (*afterOutput)()) {
  if (console.used == bufferSize) {
    putRequestOut(Hold::mayWait);
    afterOutput();
  }
}

// The stop's own text is put out with no break test.
void noBreakTest() {}

// A stop in line mode ends the line it finds unfinished, so that a job's log
// keeps one event per line and what follows in the same file (the failure
// report, the next run's banner) starts a line of its own. On the screen the
// cursor stays where the text left it.
void endUnfinishedLineInLineMode() {
  if (onScreen())
    return;
  putRequestOut(Hold::mayWait);
  returnToColumnOne();
}

}  // namespace

bool bindConsole() {
  return bindConsoleTo(
      host::consoleIsTerminal() ? ConsoleMode::screen : ConsoleMode::line,
      host::terminalWidth());
}

bool bindConsoleTo(ConsoleMode mode, int width) {
  // Swapped, not assigned: a string assigned an empty one keeps its memory,
  // and a binding asks for its memory as the first one does, whatever was
  // bound before.
  ConsoleState fresh;
  fresh.render.mode = mode;
  fresh.render.width = width > 0 ? width : 80;
  fresh.render.lineModeLineEnd = host::lineModeLineEnd();
  std::swap(console, fresh);
  // All the memory the console's text will take, had here: console output
  // never fails, and a stop must show its text when memory is gone. What
  // waits stays under a block, to which one buffer's cells and the row drawn
  // over are added before it is sent.
  auto columns = static_cast<std::size_t>(console.render.width);
  try {
    console.text.reserve(blockSize + (bufferSize + 1) * cellBytes +
                         columns * glyphBytes);
    console.render.row.cells.reserve(columns);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void appendToRequest(const char* bytes, std::size_t size,
                     void (*afterOutput)()) {
  while (size > 0) {
    // A printable ASCII run is copied as it stands, as far as the buffer
    // holds. On the screen it goes only onto a row drawn over, which waits
    // already.
    takePendingReturn();
    std::size_t taken = renderPrintableRun(
        &console.render, bytes, std::min(size, bufferSize - console.used),
        &console.text);
    console.used += taken;
    if (taken == 0) {
      appendCell(static_cast<unsigned char>(*bytes));
      taken = 1;
    }
    bytes += taken;
    size -= taken;
    putOutFullBuffer(afterOutput);
  }
}

bool appendTextsInOneStep(const std::string_view* texts, std::size_t count,
                          bool endsLine) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i)
    size += texts[i].size();
  std::size_t cells = size + (endsLine ? 2 : 0);
  if (size == 0 || console.used + cells >= bufferSize)
    return false;
  // Every way of appending takes a pending return first, so taking it here
  // changes nothing when the texts then go the long way.
  takePendingReturn();
  if (!renderPrintableTexts(&console.render, texts, count, &console.text))
    return false;
  // The texts wait already (on the screen on the row drawn over), so the
  // line end starts no wait of its own.
  if (endsLine) {
    renderCell(&console.render, lineEndReturn, &console.text);
    renderCell(&console.render, lineEndFeed, &console.text);
  }
  console.used += cells;
  return true;
}

void appendLineEndToRequest(void (*afterOutput)()) {
  for (ConsoleCell half : {lineEndReturn, lineEndFeed}) {
    appendCell(half);
    putOutFullBuffer(afterOutput);
  }
}

void putRequestOut(Hold hold) {
  takePendingReturn();
  if (textWaits() && (hold == Hold::writeNow ||
                      console.text.size() >= blockSize || frameDue()))
    sendTextNow();
  console.used = 0;
}

void returnToColumnOne() {
  if (holdsLines()) {
    holdEntry(HeldKind::returnToColumnOne);
    return;
  }
  if (console.render.column == 1)
    return;
  console.returnPending = true;
  console.render.column = 1;
}

void keepScreenCurrent() {
  if (holdsLines())
    return;  // the main thread shows what waits
  if (frameDue())
    sendTextNow();
}

void closeConsole() {
  endUnfinishedLineInLineMode();
  putRequestOut(Hold::writeNow);
}

void writeBreakMark() {
  endUnfinishedLineInLineMode();
  appendToRequest("^C", 2, noBreakTest);
  appendLineEndToRequest(noBreakTest);
  putRequestOut(Hold::writeNow);
}

}  // namespace quorvex

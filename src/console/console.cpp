#include "console/console.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "console/code_page_437.h"
#include "console/run_stop.h"
#include "host/host.h"

namespace {

// A cell of the buffer: a byte of the request's text, or one half of the
// line end. The two are told apart so that line mode can draw a carriage
// return or line feed byte of a stored name as a glyph.
enum : std::uint16_t { lineEndReturn = 256, lineEndFeed = 257 };

constexpr std::size_t bufferSize = 128;

// Each write to the console costs a system call and wakes its reader (a
// pipe's, a terminal's): removal messages are gathered up to this many
// bytes. Every line of the run's own is written at once, and so is
// everything at the stop, however the run stops.
constexpr std::size_t lineModeBlock = 4096;

// On a terminal a person watches: what is gathered waits no longer than a
// frame of the screen, so that it shows as soon as the eye could tell.
constexpr std::uint64_t screenFrameMilliseconds = 1000 / 30;

// Whether text put on the screen may wait in the line mode block.
enum class Hold { mayWait, writeNow };

// What later text of the same gathered block draws over is never sent, so
// that a terminal need not draw every removal of a frame on the one row: a
// stretch that opens with a return to column 1 and holds only returns and
// glyphs short of the last column (no wrap, no other cursor move, no bell)
// waits as the cells it draws from column 1, and goes out as the row it
// leaves and the cursor's column. The block's 4 KiB count what is sent;
// such a row adds at most its width.
struct RowDrawnOver {
  bool open = false;
  std::string cells;  // the bytes of the glyphs from column 1, one a column
  int column = 1;     // where the stretch leaves the cursor
};

struct ConsoleState {
  ConsoleMode mode = ConsoleMode::line;
  int width = 80;
  int column = 1;
  // The cells of the request not yet put on the screen. Each is drawn as it
  // is appended, so only their count is kept.
  std::size_t used = 0;
  // What a return to column 1 sends the terminal (a carriage return, or in
  // line mode a line end) goes out with the next output, so that on a
  // terminal a removal message costs one write.
  bool returnPending = false;
  std::string lineModeText;
  // The screen's gathered text, and since when its oldest byte waits.
  std::string screenText;
  std::uint64_t screenTextSince = 0;
  RowDrawnOver row;
};

ConsoleState console;

bool isReturn(std::uint16_t cell) {
  return cell == 13 || cell == lineEndReturn;
}

bool isGlyph(std::uint16_t cell) {
  return cell != 7 && cell != 8 && cell != 10 && cell < 256 && !isReturn(cell);
}

void returnOnRow() {
  console.row.open = true;
  console.row.column = 1;
  console.column = 1;
}

// The caller has made sure that the glyphs stop short of the last column.
void drawGlyphsOnRow(const char* bytes, std::size_t count) {
  RowDrawnOver& row = console.row;
  auto at = static_cast<std::size_t>(row.column - 1);
  row.cells.replace(at, std::min(count, row.cells.size() - at), bytes, count);
  row.column += static_cast<int>(count);
  console.column = row.column;
}

// The stretch opened with a return and drew every column it reached from
// column 1, so the row it leaves is its cells; no glyph reached the last
// column, so no wrap waits.
void sendRowDrawnOver(std::string* out) {
  RowDrawnOver& row = console.row;
  if (!row.open)
    return;
  *out += '\r';
  for (char byte : row.cells)
    *out += glyphOf(static_cast<unsigned char>(byte));
  if (row.column != static_cast<int>(row.cells.size()) + 1) {
    *out += '\r';
    if (row.column > 1)
      *out += "\x1b[" + std::to_string(row.column - 1) + "C";
  }
  row.open = false;
  row.cells.clear();
  row.column = 1;
}

void renderOnScreen(std::uint16_t cell, std::string* out) {
  if (isReturn(cell)) {
    returnOnRow();
    return;
  }
  if (console.row.open && isGlyph(cell) && console.row.column < console.width) {
    char byte = static_cast<char>(cell);
    drawGlyphsOnRow(&byte, 1);
    return;
  }
  sendRowDrawnOver(out);
  if (cell == 7) {
    *out += '\a';
  } else if (cell == 8) {
    if (console.column > 1) {
      --console.column;
      *out += '\b';
    }
  } else if (cell == 10 || cell == lineEndFeed) {
    // A terminal may add a carriage return to a line feed; the cursor is
    // put back in its column so that it only moves down.
    *out += '\n';
    if (console.column > 1)
      *out += "\r\x1b[" + std::to_string(console.column - 1) + "C";
  } else {
    *out += glyphOf(static_cast<unsigned char>(cell));
    if (++console.column > console.width) {
      console.column = 1;
      *out += "\r\n";
    }
  }
}

void renderInLineMode(std::uint16_t cell, std::string* out) {
  if (cell == lineEndReturn)
    return;
  if (cell == lineEndFeed) {
    *out += host::lineModeLineEnd();
    console.column = 1;
    return;
  }
  *out += glyphOf(static_cast<unsigned char>(cell));
  ++console.column;
}

bool screenTextWaits() {
  return !console.screenText.empty() || console.row.open;
}

// What waits on the screen has waited a frame.
bool frameDue() {
  return screenTextWaits() &&
         host::monotonicMilliseconds() - console.screenTextSince >=
             screenFrameMilliseconds;
}

void drawOnScreen(std::uint16_t cell) {
  if (!screenTextWaits())
    console.screenTextSince = host::monotonicMilliseconds();
  renderOnScreen(cell, &console.screenText);
}

void putOnScreenNow(std::string* out) {
  if (!out->empty())
    host::writeConsole(out->data(), out->size());
  out->clear();
}

void putScreenTextOnScreenNow() {
  sendRowDrawnOver(&console.screenText);
  putOnScreenNow(&console.screenText);
}

// A cell is drawn as it is appended, so that a pending return goes out
// before the text that follows it.
void takePendingReturn() {
  if (!console.returnPending)
    return;
  console.returnPending = false;
  if (console.mode == ConsoleMode::line)
    console.lineModeText += host::lineModeLineEnd();
  else
    drawOnScreen(lineEndReturn);
}

void putOnScreen(Hold hold) {
  takePendingReturn();
  if (console.mode == ConsoleMode::screen) {
    if (screenTextWaits() &&
        (hold == Hold::writeNow || console.screenText.size() >= lineModeBlock ||
         frameDue()))
      putScreenTextOnScreenNow();
  } else {
    std::string& out = console.lineModeText;
    if (hold == Hold::writeNow || out.size() >= lineModeBlock)
      putOnScreenNow(&out);
  }
  console.used = 0;
}

void putOnScreenAndTestBreak(Hold hold) {
  putOnScreen(hold);
  testBreakRequest();
}

void countCells(std::size_t count) {
  console.used += count;
  if (console.used == bufferSize)
    putOnScreenAndTestBreak(Hold::mayWait);
}

void appendCell(std::uint16_t cell) {
  takePendingReturn();
  if (console.mode == ConsoleMode::line)
    renderInLineMode(cell, &console.lineModeText);
  else
    drawOnScreen(cell);
  countCells(1);
}

bool isPrintableAscii(char byte) {
  return byte >= 32 && byte < 127;
}

// How many bytes from here may go as a run of printable ASCII: as far as
// the cells' count allows and, on the screen, onto a row drawn over and
// short of its last column.
std::size_t printableRunRoom(std::size_t size) {
  std::size_t room = std::min(size, bufferSize - console.used);
  if (console.mode == ConsoleMode::line)
    return room;
  if (!console.row.open)
    return 0;
  auto beforeLastColumn =
      static_cast<std::size_t>(console.width - console.row.column);
  return std::min(room, beforeLastColumn);
}

// A printable ASCII byte is its own glyph: a run of them is copied as it
// stands.
std::size_t appendPrintableRun(const char* bytes, std::size_t size) {
  takePendingReturn();
  std::size_t room = printableRunRoom(size);
  std::size_t run = 0;
  while (run < room && isPrintableAscii(bytes[run]))
    ++run;
  if (run == 0)
    return 0;
  if (console.mode == ConsoleMode::line) {
    console.lineModeText.append(bytes, run);
    console.column += static_cast<int>(run);
  } else {
    drawGlyphsOnRow(bytes, run);
  }
  countCells(run);
  return run;
}

void appendBytes(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    std::size_t copied = appendPrintableRun(bytes + i, size - i);
    if (copied == 0)
      appendCell(static_cast<unsigned char>(bytes[i++]));
    i += copied;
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
  appendCell(lineEndReturn);
  appendCell(lineEndFeed);
}

// A stop in line mode ends the line it finds unfinished, so that a job's log
// keeps one event per line and what follows in the same file (the failure
// report, the next run's banner) starts a line of its own. On the screen the
// cursor stays where the text left it.
void endUnfinishedLineInLineMode() {
  if (console.mode != ConsoleMode::line)
    return;
  putOnScreen(Hold::mayWait);
  returnToColumnOne();
}

}  // namespace

ConsoleItem::ConsoleItem(const char* fixedText)
    : bytes(fixedText), size(std::strlen(fixedText)) {}

void bindConsole() {
  if (host::consoleIsTerminal())
    bindConsoleTo(ConsoleMode::screen, host::terminalWidth());
  else
    bindConsoleTo(ConsoleMode::line, host::terminalWidth());
}

void bindConsoleTo(ConsoleMode mode, int width) {
  // Swapped, not assigned: a string assigned an empty one keeps its memory,
  // and nothing of an earlier binding may stay where one process makes many
  // runs, so that each run asks for memory as a new process would.
  ConsoleState fresh;
  fresh.mode = mode;
  fresh.width = width > 0 ? width : 80;
  std::swap(console, fresh);
}

void write(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  putOnScreenAndTestBreak(Hold::mayWait);
}

void writeLine(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  appendLineEnd();
  putOnScreenAndTestBreak(Hold::writeNow);
}

void writeLineThatMayWait(std::initializer_list<ConsoleItem> items) {
  appendItems(items);
  appendLineEnd();
  putOnScreenAndTestBreak(Hold::mayWait);
}

void returnToColumnOne() {
  if (console.column == 1)
    return;
  console.returnPending = true;
  console.column = 1;
}

void keepScreenCurrent() {
  if (console.mode == ConsoleMode::screen && frameDue())
    putScreenTextOnScreenNow();
}

void closeConsole() {
  endUnfinishedLineInLineMode();
  putOnScreen(Hold::writeNow);
}

void writeBreakMark() {
  endUnfinishedLineInLineMode();
  appendBytes("^C", 2);
  appendLineEnd();
  putOnScreen(Hold::writeNow);
}

#include "console/console_render.h"

#include <algorithm>
#include <cstring>

#include "console/code_page_437.h"

namespace quorvex {

namespace {

bool isReturn(ConsoleCell cell) {
  return cell == 13 || cell == lineEndReturn;
}

bool isGlyph(ConsoleCell cell) {
  return cell != 7 && cell != 8 && cell != 10 && cell < 256 && !isReturn(cell);
}

bool isPrintableAscii(char byte) {
  return byte >= 32 && byte < 127;
}

// Eight bytes at a time, since each removal message is checked whole: a
// byte below 32 sets the top bit of its byte in the first test, a byte above
// 126 in the second (a borrow or carry across bytes only ever follows a byte
// that set its own). The last eight bytes are read where they end, over
// bytes already checked, so that no partial word goes through memory.
bool isPrintableAsciiText(std::string_view text) {
  if (text.size() < 8)
    return std::all_of(text.begin(), text.end(), isPrintableAscii);
  constexpr std::uint64_t ones = 0x0101010101010101, tops = ones * 0x80;
  auto outsidePrintable = [&text](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return (((word - ones * 32) & ~word) | ((word + ones) | word)) & tops;
  };
  for (std::size_t at = 0; at + 8 < text.size(); at += 8) {
    if (outsidePrintable(at))
      return false;
  }
  return !outsidePrintable(text.size() - 8);
}

void returnOnRow(ConsoleRender* render) {
  render->row.open = true;
  render->row.column = 1;
  render->column = 1;
}

// The caller has made sure that the glyphs stop short of the last column.
void drawGlyphsOnRow(ConsoleRender* render, const char* bytes,
                     std::size_t count) {
  RowDrawnOver& row = render->row;
  auto at = static_cast<std::size_t>(row.column - 1);
  row.cells.replace(at, std::min(count, row.cells.size() - at), bytes, count);
  row.column += static_cast<int>(count);
  render->column = row.column;
}

void renderOnScreen(ConsoleRender* render, ConsoleCell cell, std::string* out) {
  if (isReturn(cell)) {
    returnOnRow(render);
    return;
  }
  if (render->row.open && isGlyph(cell) && render->row.column < render->width) {
    char byte = static_cast<char>(cell);
    drawGlyphsOnRow(render, &byte, 1);
    return;
  }
  sendRowDrawnOver(render, out);
  if (cell == 7) {
    *out += '\a';
  } else if (cell == 8) {
    if (render->column > 1) {
      --render->column;
      *out += '\b';
    }
  } else if (cell == 10 || cell == lineEndFeed) {
    // A terminal may add a carriage return to a line feed; the cursor is
    // put back in its column so that it only moves down.
    *out += '\n';
    if (render->column > 1)
      *out += "\r\x1b[" + std::to_string(render->column - 1) + "C";
  } else {
    *out += glyphOf(static_cast<unsigned char>(cell));
    if (++render->column > render->width) {
      render->column = 1;
      *out += "\r\n";
    }
  }
}

void renderInLineMode(ConsoleRender* render, ConsoleCell cell,
                      std::string* out) {
  if (cell == lineEndReturn)
    return;
  if (cell == lineEndFeed) {
    *out += render->lineModeLineEnd;
    render->column = 1;
    return;
  }
  *out += glyphOf(static_cast<unsigned char>(cell));
  ++render->column;
}

// How many bytes may go as a run of printable ASCII: on the screen only
// onto a row drawn over, short of its last column.
std::size_t printableRunRoom(const ConsoleRender& render, std::size_t size) {
  if (render.mode == ConsoleMode::line)
    return size;
  if (!render.row.open)
    return 0;
  auto beforeLastColumn =
      static_cast<std::size_t>(render.width - render.row.column);
  return std::min(size, beforeLastColumn);
}

}  // namespace

void renderCell(ConsoleRender* render, ConsoleCell cell, std::string* out) {
  if (render->mode == ConsoleMode::line)
    renderInLineMode(render, cell, out);
  else
    renderOnScreen(render, cell, out);
}

void renderReturnToColumnOne(ConsoleRender* render, std::string* out) {
  if (render->mode == ConsoleMode::line)
    *out += render->lineModeLineEnd;
  else
    returnOnRow(render);
}

std::size_t renderPrintableRun(ConsoleRender* render, const char* bytes,
                               std::size_t size, std::string* out) {
  const char* end = bytes + printableRunRoom(*render, size);
  auto run = static_cast<std::size_t>(
      std::find_if_not(bytes, end, isPrintableAscii) - bytes);
  if (run == 0)
    return 0;
  if (render->mode == ConsoleMode::line) {
    out->append(bytes, run);
    render->column += static_cast<int>(run);
  } else {
    drawGlyphsOnRow(render, bytes, run);
  }
  return run;
}

bool renderPrintableTexts(ConsoleRender* render, const std::string_view* texts,
                          std::size_t count, std::string* out) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!isPrintableAsciiText(texts[i]))
      return false;
    size += texts[i].size();
  }
  if (printableRunRoom(*render, size) < size)
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (render->mode == ConsoleMode::line)
      out->append(texts[i]);
    else
      drawGlyphsOnRow(render, texts[i].data(), texts[i].size());
  }
  if (render->mode == ConsoleMode::line)
    render->column += static_cast<int>(size);
  return true;
}

void sendRowDrawnOver(ConsoleRender* render, std::string* out) {
  RowDrawnOver& row = render->row;
  if (!row.open)
    return;
  // The stretch opened with a return and drew every column it reached from
  // column 1, so the row it leaves is its cells; no glyph reached the last
  // column, so no wrap waits.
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

}  // namespace quorvex

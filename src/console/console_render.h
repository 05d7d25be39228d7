// The console's text turned into the bytes a terminal or a log is sent:
// pure functions over a plain record, one cell at a time.
//
// Screen mode (a terminal): the render keeps its own cursor column and
// wraps at the terminal's last column itself; bell, backspace, carriage
// return and line feed move the cursor, every other byte is drawn as its
// code page 437 glyph. Line mode (a pipe or a file): every byte of a text is
// drawn as its glyph, control bytes included, and only a line end or a
// return to column 1 ends a line, so no stored name can break or forge one.
//
// A render that opens with a return to column 1 and holds only returns and
// glyphs short of the last column (no wrap, no other cursor move, no bell)
// waits as the row it draws (see RowDrawnOver); sendRowDrawnOver puts it
// into the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

// A cell of the console's text: a byte of a text (0 to 255), or one half of
// the line end. The two are told apart so that line mode can draw a
// carriage return or line feed byte of a stored name as a glyph.
using ConsoleCell = std::uint16_t;
inline constexpr ConsoleCell lineEndReturn = 256;
inline constexpr ConsoleCell lineEndFeed = 257;

enum class ConsoleMode { screen, line };

// What later text of the same stretch draws over is never sent, so that a
// terminal need not draw every removal of a frame on the one row: the
// stretch waits as the cells it draws from column 1, and goes out as the row
// it leaves and the cursor's column. Such a row adds at most its width to
// what is sent.
struct RowDrawnOver {
  bool open = false;
  std::string cells;  // the bytes of the glyphs from column 1, one a column
  int column = 1;     // where the stretch leaves the cursor
};

struct ConsoleRender {
  ConsoleMode mode = ConsoleMode::line;
  int width = 80;
  int column = 1;
  // What ends a line in line mode (the host's own line end).
  std::string_view lineModeLineEnd = "\n";
  RowDrawnOver row;
};

// Appends the bytes that draw `cell` at the cursor.
void renderCell(ConsoleRender* render, ConsoleCell cell, std::string* out);

// Appends the bytes of a return to column 1 that the console's own text
// asked for: on the screen a carriage return, in line mode a line end.
void renderReturnToColumnOne(ConsoleRender* render, std::string* out);

// A printable ASCII byte is its own glyph: renders the longest leading run
// of `bytes` that may be copied as it stands (in line mode any, on the
// screen onto a row drawn over and short of its last column) and returns
// its length, 0 when the first byte must go through renderCell.
std::size_t renderPrintableRun(ConsoleRender* render, const char* bytes,
                               std::size_t size, std::string* out);

// Renders the texts one after the other as renderPrintableRun would when it
// takes each whole, and returns true; false, with nothing rendered, when it
// would not (a byte that is not printable ASCII, or on the screen no row
// drawn over or one the texts would take to its last column).
bool renderPrintableTexts(ConsoleRender* render, const std::string_view* texts,
                          std::size_t count, std::string* out);

// Puts the row drawn over, if one waits, into the bytes.
void sendRowDrawnOver(ConsoleRender* render, std::string* out);

}  // namespace quorvex

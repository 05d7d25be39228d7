#include "console/console_render.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "screen_model.h"

using namespace quorvex;

namespace {

// The cells of a case, one byte a cell, except: '|' is a return to column 1
// asked for by the console's own text, '~' the line end (both halves).
void renderSteps(ConsoleRender* render, std::string_view steps,
                 std::string* out) {
  for (char step : steps) {
    if (step == '|') {
      renderReturnToColumnOne(render, out);
    } else if (step == '~') {
      renderCell(render, lineEndReturn, out);
      renderCell(render, lineEndFeed, out);
    } else {
      renderCell(render, static_cast<unsigned char>(step), out);
    }
  }
}

// The bytes of the steps, with the row drawn over sent at the end, as the
// console sends it before it writes.
std::string rendered(ConsoleRender* render, std::string_view steps) {
  std::string out;
  renderSteps(render, steps, &out);
  sendRowDrawnOver(render, &out);
  return out;
}

struct RenderCase {
  const char* label;
  ConsoleMode mode;
  int width;
  std::string_view steps;
  std::string_view bytes;
  int column;
};

const RenderCase renderCases[] = {
    {"glyphs", ConsoleMode::screen, 10, "abc", "abc", 4},
    {"wrap after the last column", ConsoleMode::screen, 10, "0123456789a",
     "0123456789\r\na", 2},
    {"bell", ConsoleMode::screen, 10, "a\a", "a\a", 2},
    {"backspace", ConsoleMode::screen, 10, "ab\b", "ab\b", 2},
    {"backspace at column 1", ConsoleMode::screen, 10, "\b", "", 1},
    {"line feed keeps the column", ConsoleMode::screen, 10, "ab\n",
     "ab\n\r\x1b[2C", 3},
    {"line end", ConsoleMode::screen, 10, "ab~", "ab\r\n", 1},
    {"carriage return byte", ConsoleMode::screen, 10, "ab\r", "ab\r", 1},
    {"shorter text drawn over", ConsoleMode::screen, 10, "abcdef|xy",
     "abcdef\rxy", 3},
    {"only the last row drawn over is sent", ConsoleMode::screen, 10,
     "|longer|ab", "\rabnger\r\x1b[2C", 3},
    {"a row drawn over ends at the last column", ConsoleMode::screen, 5,
     "|abcdef", "\rabcde\r\nf", 2},
    {"a row drawn over ends at a bell", ConsoleMode::screen, 10, "|ab\a",
     "\rab\a", 3},
    {"control and high glyphs", ConsoleMode::screen, 10, "\x01\xb0",
     "\xe2\x98\xba\xe2\x96\x91", 3},
    {"line mode line end", ConsoleMode::line, 10, "ab~cd", "ab\ncd", 3},
    {"line mode control bytes are glyphs", ConsoleMode::line, 10, "a\r\n\a\b",
     "a\xe2\x99\xaa\xe2\x97\x99\xe2\x80\xa2\xe2\x97\x98", 6},
    {"line mode has no wrap", ConsoleMode::line, 3, "abcd", "abcd", 5},
    {"line mode return to column 1 ends the line", ConsoleMode::line, 10,
     "ab|c", "ab\nc", 4},
};

TEST(ConsoleRender, DrawsEachCellAsTheTableSays) {
  for (const RenderCase& c : renderCases) {
    ConsoleRender render;
    render.mode = c.mode;
    render.width = c.width;
    EXPECT_EQ(rendered(&render, c.steps), c.bytes) << c.label;
    EXPECT_EQ(render.column, c.column) << c.label;
    if (c.mode == ConsoleMode::screen) {
      // The column the render keeps is the one the terminal shows.
      ScreenModel screen(c.width, 5);
      screen.feed(std::string(c.bytes));
      EXPECT_EQ(screen.column, c.column) << c.label;
      EXPECT_TRUE(screen.unknown.empty()) << c.label;
    }
  }
}

TEST(ConsoleRender, LineModeEndsLinesWithTheLineEndItIsGiven) {
  ConsoleRender render;
  render.lineModeLineEnd = "\r\n";
  EXPECT_EQ(rendered(&render, "a~b|c"), "a\r\nb\r\nc");
}

// A run of printable ASCII is a shortcut: it draws what its cells one by
// one would, and stops where one of them would not be drawn onto the row.
TEST(ConsoleRender, PrintableRunsDrawWhatTheirCellsWould) {
  struct RunCase {
    const char* label;
    ConsoleMode mode;
    std::string_view before;
    std::string_view run;
    std::size_t taken;
  };
  const RunCase runCases[] = {
      {"line mode takes printable bytes", ConsoleMode::line, "", "ab\acd", 2},
      {"the screen takes none off a row drawn over", ConsoleMode::screen, "ab",
       "cd", 0},
      {"the screen takes them onto a row drawn over", ConsoleMode::screen,
       "xyz|", "abc\x80", 3},
      {"the screen stops short of the last column", ConsoleMode::screen, "|",
       "abcdefghijkl", 9},
  };
  for (const RunCase& c : runCases) {
    ConsoleRender byRun;
    byRun.mode = c.mode;
    byRun.width = 10;
    std::string runOut;
    renderSteps(&byRun, c.before, &runOut);
    ConsoleRender byCell = byRun;
    std::string cellOut = runOut;
    std::size_t taken =
        renderPrintableRun(&byRun, c.run.data(), c.run.size(), &runOut);
    EXPECT_EQ(taken, c.taken) << c.label;
    for (char byte : c.run.substr(0, taken))
      renderCell(&byCell, static_cast<unsigned char>(byte), &cellOut);
    EXPECT_EQ(runOut + rendered(&byRun, ""), cellOut + rendered(&byCell, ""))
        << c.label;
    EXPECT_EQ(byRun.column, byCell.column) << c.label;
  }
}

// Several texts go as one step only when each byte is printable ASCII,
// wherever it stands in a text of any length, and in a row drawn over only
// short of its last column; otherwise nothing is drawn.
TEST(ConsoleRender, PrintableTextsAreDrawnWholeOrNotAtAll) {
  for (std::size_t size = 1; size <= 17; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(size, 'a');
        text[at] = static_cast<char>(byte);
        const std::string_view texts[] = {"* ", text};
        ConsoleRender render;
        std::string out = "x";
        bool printable = byte >= 32 && byte < 127;
        EXPECT_EQ(renderPrintableTexts(&render, texts, 2, &out), printable)
            << "byte " << byte << " at " << at << " of " << size;
        EXPECT_EQ(out, printable ? "x* " + text : "x");
        EXPECT_EQ(render.column, printable ? 3 + static_cast<int>(size) : 1);
      }
    }
  }
  struct FitCase {
    std::string_view second;
    bool drawn;
  };
  const FitCase fitCases[] = {{"efghi", true}, {"efghij", false}};
  for (const FitCase& c : fitCases) {
    ConsoleRender byTexts;
    byTexts.mode = ConsoleMode::screen;
    byTexts.width = 10;
    std::string textsOut;
    renderSteps(&byTexts, "xy|", &textsOut);
    ConsoleRender byCells = byTexts;
    std::string cellsOut = textsOut;
    const std::string_view texts[] = {"abcd", c.second};
    EXPECT_EQ(renderPrintableTexts(&byTexts, texts, 2, &textsOut), c.drawn)
        << c.second;
    if (c.drawn)
      renderSteps(&byCells, std::string("abcd") + std::string(c.second),
                  &cellsOut);
    EXPECT_EQ(textsOut + rendered(&byTexts, ""),
              cellsOut + rendered(&byCells, ""))
        << c.second;
    EXPECT_EQ(byTexts.column, byCells.column) << c.second;
  }
}

}  // namespace

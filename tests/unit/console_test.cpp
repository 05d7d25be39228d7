#include "console/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#include "capture.h"
#include "console/run_stop.h"
#include "host/host.h"
#include "screen_model.h"

namespace {

// What a terminal of `width` columns and `height` rows shows once `body`
// wrote to a console in screen mode and the console was closed.
ScreenModel screenAfter(int width, int height,
                        const std::function<void()>& body) {
  bindConsoleTo(ConsoleMode::screen, width);
  ScreenModel screen(width, height);
  screen.feed(captureStream(2, [&] {
    body();
    closeConsole();
  }));
  return screen;
}

// What line mode writes for `body`, up to and including the console's close
// at the stop, which ends an unfinished line.
std::string lineModeOutput(const std::function<void()>& body) {
  bindConsoleTo(ConsoleMode::line, 80);
  return captureStream(2, [&] {
    body();
    closeConsole();
  });
}

PString bytesText(std::string_view bytes) {
  return pstring(bytes);
}

TEST(Screen, ShorterTextAfterReturnToColumnOneLeavesTheTail) {
  ScreenModel screen = screenAfter(80, 5, [] {
    write({"* cleaned -> ", bytesText("Twenty Characters Xy")});
    returnToColumnOne();
    write({"* cleaned -> ", bytesText("Al")});
  });
  // The two-character name, then the last 18 of the twenty.
  EXPECT_EQ(screen.row(1), "* cleaned -> Alenty Characters Xy");
  screen.feed(captureStream(2, [] {
    returnToColumnOne();
    writeLine({"* Done cleaning Upload.Dat.."});
  }));
  EXPECT_EQ(screen.row(1), "* Done cleaning Upload.Dat..rs Xy");
  EXPECT_EQ(screen.cursorRow, 2);
  EXPECT_EQ(screen.column, 1);
  EXPECT_TRUE(screen.unknown.empty());
}

TEST(Screen, TextEndingInTheLastColumnThenLineEndLeavesABlankRow) {
  ScreenModel screen = screenAfter(10, 5, [] {
    writeLine({"0123456789"});
    writeLine({"next"});
  });
  EXPECT_EQ(screen.row(1), "0123456789");
  EXPECT_EQ(screen.row(2), "");
  EXPECT_EQ(screen.row(3), "next");
}

TEST(Screen, LongTextWrapsAtTheLastColumn) {
  ScreenModel screen = screenAfter(10, 5, [] { writeLine({"0123456789abc"}); });
  EXPECT_EQ(screen.row(1), "0123456789");
  EXPECT_EQ(screen.row(2), "abc");
  EXPECT_EQ(screen.cursorRow, 3);
}

TEST(Screen, LineEndOnTheBottomRowScrolls) {
  ScreenModel screen = screenAfter(20, 3, [] {
    writeLine({"one"});
    writeLine({"two"});
    writeLine({"three"});
    writeLine({"four"});
  });
  EXPECT_EQ(screen.row(1), "three");
  EXPECT_EQ(screen.row(2), "four");
  EXPECT_EQ(screen.row(3), "");
}

TEST(Screen, ControlBytesMoveTheCursorAsOnTheTextScreen) {
  ScreenModel screen = screenAfter(20, 5, [] {
    write({bytesText("\b\bA")});  // backspace at column 1 stays
    write({bytesText("BC\bD")});  // backspace erases nothing
    write({bytesText("\nX")});    // line feed keeps the column
    write({bytesText("\a\rY")});  // bell does not move; CR returns
  });
  EXPECT_EQ(screen.row(1), "ABD");
  EXPECT_EQ(screen.row(2), "Y  X");
  EXPECT_EQ(screen.bells, 1);
  EXPECT_TRUE(screen.unknown.empty());
}

TEST(Screen, LineFeedKeepsTheColumnOnATerminalThatAddsCarriageReturns) {
  bindConsoleTo(ConsoleMode::screen, 20);
  ScreenModel screen(20, 5, /*addsReturnToFeed=*/true);
  screen.feed(captureStream(2, [] {
    write({bytesText("abc\nX")});
    closeConsole();
  }));
  EXPECT_EQ(screen.row(2), "   X");
}

// Removal messages on a terminal gather for at most a frame of the screen:
// a message with nothing after it shows once the frame has passed, at the
// next look, and a line of the run's own shows at once with all before it.
TEST(Screen, RemovalMessagesWaitNoLongerThanAFrame) {
  bindConsoleTo(ConsoleMode::screen, 80);
  std::string early = captureStream(2, [] {
    write({"* cleaned -> ", bytesText("Gone")});
    keepScreenCurrent();
  });
  EXPECT_EQ(early, "");
  std::string later = captureStream(2, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    keepScreenCurrent();
  });
  EXPECT_EQ(later, "* cleaned -> Gone");
  std::string line = captureStream(2, [] {
    write({"* cleaned -> ", bytesText("Lost")});
    returnToColumnOne();
    writeLine({"* Done"});
  });
  EXPECT_EQ(line, "* cleaned -> Lost\r* Done\r\n");
}

TEST(Screen, EveryByteOfDataIsAGlyphOrACursorMove) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte)
    all += static_cast<char>(byte);
  ScreenModel screen = screenAfter(80, 10, [&] { write({bytesText(all)}); });
  EXPECT_TRUE(screen.unknown.empty());  // no escape sequence, no stray control
}

struct GlyphCase {
  unsigned char byte;
  const char* utf8;
};

TEST(Glyphs, DrawCodePage437InUtf8) {
  const GlyphCase cases[] = {
      {0, " "},        {1, "\u263A"},   {27, "\u2190"},
      {127, "\u2302"}, {130, "\u00E9"}, {176, "\u2591"},
      {219, "\u2588"}, {255, "\u00A0"}, {'A', "A"},
  };
  for (const GlyphCase& c : cases) {
    std::string out = lineModeOutput(
        [&] { write({bytesText(std::string(1, static_cast<char>(c.byte)))}); });
    EXPECT_EQ(out, c.utf8 + std::string(host::lineModeLineEnd()))
        << int{c.byte};
  }
}

// Removal messages may wait in line mode; a line of the run's own brings
// them out, in order, with itself.
TEST(LineMode, MessagesWaitForTheNextLineAndComeOutInOrder) {
  bindConsoleTo(ConsoleMode::line, 80);
  std::string waiting = captureStream(2, [] {
    write({"* cleaned -> ", bytesText("Gone")});
    returnToColumnOne();
    write({"* cleaned -> ", bytesText("Left")});
  });
  EXPECT_EQ(waiting, "");
  std::string out = captureStream(2, [] {
    returnToColumnOne();
    writeLine({"* Done cleaning Upload.Dat.."});
  });
  EXPECT_EQ(
      out,
      "* cleaned -> Gone\n* cleaned -> Left\n* Done cleaning Upload.Dat..\n");
}

TEST(LineMode, ControlBytesOfATextAreGlyphsSoNoNameBreaksALine) {
  std::string out = lineModeOutput([] {
    write({"* cleaned -> ", bytesText("a\rb\nc\bd\ae\x1b[2J")});
  });
  EXPECT_EQ(out, "* cleaned -> a\u266Ab\u25D9c\u25D8d\u2022e\u2190[2J\n");
}

TEST(LineMode, EachReturnToColumnOneFromAnotherColumnEndsTheLine) {
  std::string out = lineModeOutput([] {
    returnToColumnOne();  // already in column 1: nothing
    write({"* cleaned -> ", bytesText("Gone")});
    returnToColumnOne();
    write({"* cleaned -> ", bytesText("Lost")});
    returnToColumnOne();
    writeLine({"* Done cleaning Upload.Dat.."});
    writeLine();
  });
  EXPECT_EQ(out,
            "* cleaned -> Gone\n* cleaned -> Lost\n"
            "* Done cleaning Upload.Dat..\n\n");
}

TEST(Numbers, AreWrittenInDecimalOverTheWholeRange) {
  std::string out = lineModeOutput([] {
    writeLine({std::int32_t{0}, " ", std::int32_t{1234}, " ", std::int32_t{-7},
               " ", std::int32_t{INT32_MAX}, " ", std::int32_t{INT32_MIN}});
    writeLine({"Read users : ", std::int32_t{3}, " total"});
  });
  EXPECT_EQ(out, "0 1234 -7 2147483647 -2147483648\nRead users : 3 total\n");
}

TEST(Numbers, EmptyTextWritesNothing) {
  std::string out = lineModeOutput([] {
    write({bytesText("")});
    writeLine({"x", bytesText(""), "y"});
  });
  EXPECT_EQ(out, "xy\n");
}

using ::testing::ExitedWithCode;

// A break noticed by the console shows after the text of the output that
// noticed it; with the 128-byte buffer, a long request is cut after its
// first 128 bytes. In line mode "^C" stands on a line of its own.
TEST(BreakKeyDeathTest, ShowsAfterTheFirstFullBufferOfALongRequest) {
  std::string longText(200, 'x');
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        breakPending = 1;
        write({bytesText(longText)});
      },
      ExitedWithCode(255), "^" + std::string(128, 'x') + "\n\\^C\n$");
}

TEST(BreakKeyDeathTest, EmptyRequestStillTestsTheBreak) {
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        breakPending = 1;
        write({bytesText("")});
      },
      ExitedWithCode(255), "^\\^C\n$");
}

}  // namespace

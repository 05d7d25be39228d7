#include "console/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "console/run_stop.h"
#include "host/host.h"
#include "screen_model.h"

using namespace quorvex;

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

// Lines that may wait keep a row each, on a terminal as in line mode, and
// wait as removal messages do until a line of the run's own.
TEST(Screen, LinesThatMayWaitKeepARowEachAndWaitForTheNextLine) {
  auto twoRemovalsThenDone = [] {
    for (const char* name : {"Twenty Characters Xy", "Al"}) {
      returnToColumnOne();
      writeLineThatMayWait({"* cleaned -> ", bytesText(name)});
    }
    keepScreenCurrent();
  };
  bindConsoleTo(ConsoleMode::screen, 80);
  EXPECT_EQ(captureStream(2, twoRemovalsThenDone), "");
  ScreenModel screen(80, 5);
  screen.feed(captureStream(2, [] { writeLine({"* Done"}); }));
  EXPECT_EQ(screen.row(1), "* cleaned -> Twenty Characters Xy");
  EXPECT_EQ(screen.row(2), "* cleaned -> Al");
  EXPECT_EQ(screen.row(3), "* Done");
  EXPECT_TRUE(screen.unknown.empty());

  bindConsoleTo(ConsoleMode::line, 80);
  EXPECT_EQ(captureStream(2, twoRemovalsThenDone), "");
  std::string end(host::lineModeLineEnd());
  EXPECT_EQ(captureStream(2, [] { writeLine({"* Done"}); }),
            "* cleaned -> Twenty Characters Xy" + end + "* cleaned -> Al" +
                end + "* Done" + end);
}

// A removal message as the cleaning pass writes it.
void writeRemoval(const std::string& name) {
  returnToColumnOne();
  write({"* cleaned -> ", bytesText(name)});
}

// The same message one byte a write, each write sent at once, so that no
// write holds anything that a later one draws over: every byte reaches the
// terminal.
void writeRemovalByteByByte(const std::string& name) {
  returnToColumnOne();
  for (char byte : "* cleaned -> " + name) {
    write({bytesText(std::string_view(&byte, 1))});
    closeConsole();
  }
}

struct DrawnOverCase {
  const char* label;
  int width;
  std::vector<std::string> names;
};

// Text that later text of the same gathered block draws over is not sent,
// and the terminal shows after each write exactly what it shows when every
// byte is sent: with the messages cut in two blocks at every place, each
// block leaves the screen of every byte of the same messages.
TEST(Screen, TextDrawnOverWithinABlockIsNotSentAndNothingShowsOtherwise) {
  const std::string reachesLast(80 - 13, 'r');
  const DrawnOverCase cases[] = {
      {"shorter after longer", 80, {"Gone", "Twenty Characters Xy", "Al"}},
      {"longer after shorter", 80, {"Al", "Twenty Characters Xy", "Bo"}},
      {"same length", 80, {"Gone One", "Gone Two", "Gone Six"}},
      {"bell", 80, {"Gone", "Long Name Here", "ri\ang\a", "Al"}},
      {"backspace", 80, {"Long Name Here", "ab\b\b\bcd", "Al", "\b\b"}},
      {"carriage return", 80, {"Long Name Here", "abc\rd\r", "Al", "x\ry"}},
      {"line feed", 80, {"Long Name Here", "ab\ncd", "Al", "\n"}},
      {"high and control glyphs",
       80,
       {"\x82t\xe9 \xb0\xdb", "\x01\x1b[2J\x7f", std::string(3, '\0')}},
      {"one short of the last column", 80, {"Al", reachesLast.substr(1), "Bo"}},
      {"reaches the last column", 80, {"Al", "Bo", reachesLast, "Cy", "Dee"}},
      {"passes the last column", 80, {"Al", reachesLast + "pqr", "Bo", "C"}},
      {"tiny width", 16, {"Ab", "C", "Xyz", "Q", "Longer than a row", "D"}},
  };
  const int height = 5;
  for (const DrawnOverCase& c : cases) {
    const std::size_t count = c.names.size();
    bindConsoleTo(ConsoleMode::screen, c.width);
    ScreenModel reference(c.width, height);
    std::vector<std::string> referenceAfter = {reference.state()};
    std::size_t referenceBytes = 0;
    for (const std::string& name : c.names) {
      std::string sent =
          captureStream(2, [&] { writeRemovalByteByByte(name); });
      referenceBytes += sent.size();
      reference.feed(sent);
      referenceAfter.push_back(reference.state());
    }
    for (std::size_t cut = 0; cut <= count; ++cut) {
      std::string label = std::string(c.label) + ", cut after " +
                          std::to_string(cut) + " messages";
      bindConsoleTo(ConsoleMode::screen, c.width);
      ScreenModel screen(c.width, height);
      screen.feed(captureStream(2, [&] {
        for (std::size_t i = 0; i < cut; ++i)
          writeRemoval(c.names[i]);
        closeConsole();
      }));
      EXPECT_EQ(screen.state(), referenceAfter[cut]) << label;
      std::string rest = captureStream(2, [&] {
        for (std::size_t i = cut; i < count; ++i)
          writeRemoval(c.names[i]);
        closeConsole();
      });
      screen.feed(rest);
      EXPECT_EQ(screen.state(), referenceAfter[count]) << label;
      EXPECT_TRUE(screen.unknown.empty()) << label;
      if (cut == 0) {
        EXPECT_LT(rest.size(), referenceBytes) << label;
      }
    }
  }
}

// Removals that keep coming reach the terminal once a frame, each frame's
// as about one row, not as every message.
TEST(Screen, RemovalsReachTheTerminalEachFrameAsAboutOneRow) {
  bindConsoleTo(ConsoleMode::screen, 80);
  std::size_t messageBytes = 0;
  int messages = 0;
  std::string sent = captureStream(2, [&] {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <
           std::chrono::milliseconds(100)) {
      std::string name = "Gone User " + std::to_string(messages++);
      messageBytes += 1 + 13 + name.size();
      writeRemoval(name);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The next message's return to column 1 waits for its text.
    returnToColumnOne();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    keepScreenCurrent();
  });
  std::size_t rowsSent = 0;  // the first message comes with no return
  for (std::size_t at = sent.find("\r* cleaned"); at != std::string::npos;
       at = sent.find("\r* cleaned", at + 1))
    ++rowsSent;
  EXPECT_GE(rowsSent, 2u);  // the frames of the 100 ms, not only the last
  EXPECT_LT(sent.size() * 10, messageBytes);
  ScreenModel screen(80, 5);
  screen.feed(sent);
  std::string last = "* cleaned -> Gone User " + std::to_string(messages - 1);
  EXPECT_EQ(screen.row(1), last);
  EXPECT_EQ(screen.row(2), "");
  EXPECT_EQ(screen.cursorRow, 1);
  EXPECT_EQ(screen.column, static_cast<int>(last.size()) + 1);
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

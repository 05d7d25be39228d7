// The console's state: where its text waits before it reaches the console
// stream (standard error), and when it goes. console_render draws the text.
//
// What a request puts out (console.h) may wait still, up to a block of 4
// KiB, and on a terminal for at most a frame of the screen (Hold,
// keepScreenCurrent). Console output never fails.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/console_render.h"

namespace quorvex {

// Whether text put out may wait in the block.
enum class Hold { mayWait, writeNow };

// Binds the console to standard error, in screen mode when it is a terminal.
// False when the memory for its text could not be had.
bool bindConsole();

// Binds the console in the given mode and width; the column is 1. False as
// for bindConsole; the console then still works, asking for memory as it
// goes.
bool bindConsoleTo(ConsoleMode mode, int width);

// Appends the bytes to the request's buffer of 128 cells, putting it out
// whenever it is full and calling `afterOutput` then: the request's break
// test.
void appendToRequest(const char* bytes, std::size_t size,
                     void (*afterOutput)());

// Appends the texts, then the line end when `endsLine`, in one step, as
// appendToRequest and appendLineEndToRequest would append them when the
// buffer does not fill on the way, and returns true; false, with nothing
// appended, when the texts are empty, when the buffer would fill (its output
// and break test fall within the request) or when renderPrintableTexts would
// not draw the texts. The buffer is empty before each request, so a
// removal message takes this step.
bool appendTextsInOneStep(const std::string_view* texts, std::size_t count,
                          bool endsLine);

// Appends the line end (CR LF on the screen) as appendToRequest appends.
void appendLineEndToRequest(void (*afterOutput)());

// Puts out the request's cells; the buffer is empty after.
void putRequestOut(Hold hold);

// Moves the cursor to column 1 of its row; nothing is erased.
void returnToColumnOne();

// Removal messages gather before they reach the console: on a terminal for
// at most a frame of the screen (1/30 s), where what a later message of the
// same frame draws over is not sent. A long task calls this now and then, so
// that what waits shows in time even when nothing follows it.
void keepScreenCurrent();

// Puts whatever a stopped request left in the buffer on the screen; in line
// mode an unfinished line is ended.
void closeConsole();

// Writes "^C" and a line end at the cursor (in line mode on a line of its
// own), with no break test.
void writeBreakMark();

}  // namespace quorvex

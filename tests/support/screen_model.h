// A small terminal for the tests: it takes what the console writes to a
// terminal and shows the rows a sysop would see. It understands only what a
// terminal of that kind would: UTF-8 glyphs, CR, LF (with the usual added
// carriage return when `addsReturnToFeed`), BS, BEL, "ESC [ n C", and the
// deferred wrap of a character written into the last column.
#pragma once

#include <string>
#include <vector>

struct ScreenModel {
  ScreenModel(int width, int height, bool addsReturnToFeed = false);

  void feed(const std::string& bytes);

  // The row as text, trailing blanks removed; rows count from 1.
  std::string row(int number) const;

  // All that a person or the next output could tell apart: every row, the
  // cursor, whether a wrap is deferred, the bells rung so far.
  std::string state() const;

  int width;
  int height;
  bool addsReturnToFeed;
  std::vector<std::vector<std::string>> cells;
  int column = 1;
  int cursorRow = 1;
  bool wrapPending = false;
  int bells = 0;
  // Anything that the model does not understand; a test expects none.
  std::vector<std::string> unknown;

 private:
  void lineFeed();
  void put(const std::string& glyph);
};

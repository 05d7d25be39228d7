/*
 * Replays console output onto a grid whose cells each hold one whole glyph, so a multi-byte
 * character takes one column. feed splits the bytes into controls, which move the cursor, and
 * glyphs, which go to put; both may call lineFeed. put sets wrapPending in the last column and the
 * next glyph wraps first, unless a CR, LF, BS or cursor move has cleared it. A glyph or sequence
 * must arrive whole in one feed call, as nothing partial is carried over.
 */
#include "screen_model.h"

#include <cctype>

ScreenModel::ScreenModel(int width, int height, bool addsReturnToFeed)
    : width(width),
      height(height),
      addsReturnToFeed(addsReturnToFeed),
      cells(height, std::vector<std::string>(width, " ")) {}

void ScreenModel::lineFeed() {
  wrapPending = false;
  if (cursorRow < height) {
    ++cursorRow;
    return;
  }
  // On the bottom row the cursor stays and the top row is dropped, which keeps the grid at height
  // rows.
  cells.erase(cells.begin());
  cells.emplace_back(width, " ");
}

void ScreenModel::put(const std::string& glyph) {
  if (wrapPending) {
    column = 1;
    lineFeed();
  }
  cells[cursorRow - 1][column - 1] = glyph;
  if (column == width)
    wrapPending = true;
  else
    ++column;
}

void ScreenModel::feed(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      column = 1;
      wrapPending = false;
    } else if (c == '\n') {
      if (addsReturnToFeed)
        column = 1;
      lineFeed();
    } else if (c == '\b') {
      wrapPending = false;
      if (column > 1)
        --column;
    } else if (c == '\a') {
      ++bells;
    } else if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && std::isdigit(bytes[end]))
        ++end;
      // At least one digit is required; a move stops at the last column, so from 78 of 80, "ESC [
      // 5 C" gives 80.
      if (end < bytes.size() && bytes[end] == 'C' && end > i + 2) {
        column = std::min(width, column + std::stoi(bytes.substr(i + 2)));
        wrapPending = false;
      } else {
        unknown.push_back(bytes.substr(i, end - i + 1));
      }
      i = end;
    } else if (c < 0x20 || c == 0x7f) {
      unknown.push_back(std::string(1, static_cast<char>(c)));
    } else {
      // The lead byte tells the length of the UTF-8 glyph: 0xC3 starts two bytes, 0xE2 three.
      std::size_t size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      put(bytes.substr(i, size));
      i += size - 1;
    }
  }
}

std::string ScreenModel::row(int number) const {
  std::string text;
  for (const std::string& cell : cells[number - 1])
    text += cell;
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

std::string ScreenModel::state() const {
  std::string text;
  for (int number = 1; number <= height; ++number)
    text += row(number) + "\n";
  return text + "cursor " + std::to_string(cursorRow) + "," +
         std::to_string(column) + (wrapPending ? " wrap pending" : "") +
         ", bells " + std::to_string(bells);
}

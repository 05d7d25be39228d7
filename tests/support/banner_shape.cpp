/*
 * Checks the five banner lines at the start of the console output, stopping at the first problem,
 * and hands back the text after them only when all is well.
 */
#include "banner_shape.h"

#include <cstddef>

std::string bannerProblem(const std::string& console,
                          const std::string& lineEnd, std::string* rest) {
  const std::size_t widths[5] = {79, 79, 79, 79, 77};
  std::size_t at = 0;
  rest->clear();
  for (int line = 0; line < 5; ++line) {
    std::string shown = "banner line " + std::to_string(line + 1);
    std::size_t end = console.find(lineEnd, at);
    if (end == std::string::npos)
      return shown + " is missing";
    std::string text = console.substr(at, end - at);
    at = end + lineEnd.size();
    if (text.size() != widths[line])
      return shown + " is not " + std::to_string(widths[line]) +
             " characters: " + text;
    std::string art = text.substr(0, 47);
    if (art.find_first_not_of(" _-./\\|'`") != std::string::npos)
      return shown + " draws the name with other characters: " + art;
    // The width check above ensures that column 47 exists. What remains is 79 - 47 = 32
    // characters, two corners and 30 dashes on the top line, and 77 - 47 = 30 on the last, with 28
    // dashes.
    std::string box = text.substr(47);
    bool boxed = line == 0   ? box == "." + std::string(30, '-') + "."
                 : line == 4 ? box == "`" + std::string(28, '-') + "'"
                             : box.front() == '|' && box.back() == '|';
    if (!boxed)
      return shown + " has no box: " + box;
  }
  if (console.substr(0, at).find("v1.o") == std::string::npos)
    return "the banner names no version v1.o";
  *rest = console.substr(at);
  return "";
}

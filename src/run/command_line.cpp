#include "run/command_line.h"

#include <algorithm>
#include <string>

#include "data/user_roster.h"
#include "host/host.h"

namespace {

bool isSeparator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The parameter that follows the first `skipped` ones.
PString parameterAfter(int skipped) {
  std::string tail = host::commandTail();
  tail.resize(std::min<std::size_t>(tail.size(), 127));
  std::size_t start = 0;
  std::size_t end = 0;
  for (int i = 0; i <= skipped; ++i) {
    start = end;
    while (start < tail.size() && isSeparator(tail[start]))
      ++start;
    end = start;
    while (end < tail.size() && !isSeparator(tail[end]))
      ++end;
  }
  return pstring(std::string_view(tail).substr(start, end - start));
}

}  // namespace

PString firstParameter() {
  return parameterAfter(0);
}

PString secondParameter() {
  return parameterAfter(1);
}

PString environmentValue(const PString& name) {
  std::string key(textOf(upperCased(name)).substr(0, 31));
  key += '=';
  std::string entry;
  for (std::size_t i = 0; host::environmentEntry(i, &entry); ++i) {
    if (entry.compare(0, key.size(), key) == 0)
      return pstring(std::string_view(entry).substr(key.size()));
  }
  return PString{};
}

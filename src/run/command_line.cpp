#include "run/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/pstring.h"
#include "host/host.h"

namespace {

struct Option {
  std::string_view word;
  bool CommandLine::*flag;
};

// Options are matched exactly, small letters only, as they are documented.
const Option options[] = {
    {"--dry-run", &CommandLine::dryRun},
    {"--backup", &CommandLine::backup},
    {"--help", &CommandLine::helpWanted},
    {"--version", &CommandLine::versionWanted},
};

const std::string_view endOfOptions = "--";

// DOS kept this many bytes of the command tail, whatever was typed. The cut
// is made here alone, the same on every host.
constexpr std::size_t commandTailSize = 127;

bool isSeparator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string commandTailCut() {
  std::string tail = host::commandTail();
  tail.resize(std::min(tail.size(), commandTailSize));
  return tail;
}

// The word of `tail` that starts at or after `*at`, which is moved past it;
// empty when no word is left.
std::string_view nextWord(std::string_view tail, std::size_t* at) {
  std::size_t start = *at;
  while (start < tail.size() && isSeparator(tail[start]))
    ++start;
  std::size_t end = start;
  while (end < tail.size() && !isSeparator(tail[end]))
    ++end;
  *at = end;
  return tail.substr(start, end - start);
}

bool looksLikeOption(std::string_view word) {
  return word.substr(0, 2) == "--";
}

void takeOption(CommandLine* line, std::string_view word) {
  for (const Option& option : options) {
    if (word == option.word) {
      line->*option.flag = true;
      return;
    }
  }
  if (line->unknownOption.length == 0)
    line->unknownOption = pstring(word);
}

}  // namespace

CommandLine readCommandLine() {
  std::string tail = commandTailCut();
  CommandLine line;
  bool optionsEnded = false;
  std::size_t at = 0;
  for (std::string_view word = nextWord(tail, &at); !word.empty();
       word = nextWord(tail, &at)) {
    if (!optionsEnded && word == endOfOptions)
      optionsEnded = true;
    else if (!optionsEnded && looksLikeOption(word))
      takeOption(&line, word);
    else if (line.nodeId.length == 0)
      line.nodeId = pstring(word);
  }
  return line;
}

PString firstParameter() {
  std::string tail = commandTailCut();
  std::size_t at = 0;
  return pstring(nextWord(tail, &at));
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

#include "run/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/pstring.h"
#include "host/host.h"

namespace quorvex {

namespace {

struct Option {
  std::string_view word;
  bool CommandLine::*flag;
};

// Options are matched exactly, small letters only, as they are documented.
const Option options[] = {
    {"--dry-run", &CommandLine::dryRun},
    {"--summary", &CommandLine::summary},
    {"--explain", &CommandLine::explain},
    {"--quiet", &CommandLine::quiet},
    {"--parallel", &CommandLine::parallel},
    {"--help", &CommandLine::helpWanted},
    {"--version", &CommandLine::versionWanted},
};

// DOS kept this many bytes of the command tail, whatever was typed. The cut
// is made here alone, the same on every host.
constexpr std::size_t commandTailSize = 127;

bool isSeparator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The tail as DOS kept it, whether the cut fell within a word (the last
// word kept is then not the word that was typed), and what was cut off.
struct CutTail {
  std::string text;
  bool lastWordCut = false;
  std::string cutOff;
};

CutTail commandTailCut() {
  CutTail tail{host::commandTail(), false, {}};
  if (tail.text.size() <= commandTailSize)
    return tail;
  tail.lastWordCut = !isSeparator(tail.text[commandTailSize - 1]) &&
                     !isSeparator(tail.text[commandTailSize]);
  tail.cutOff = tail.text.substr(commandTailSize);
  tail.text.resize(commandTailSize);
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

void takeUnknownOption(CommandLine* line, std::string_view word) {
  if (line->unknownOption.length == 0)
    line->unknownOption = pstring(word);
}

// A count of records, or with '%' a share of the log's records from 0 to
// 100; false for anything else, so that a mistyped limit is refused rather
// than read as no limit.
bool takeRemovalLimit(RemovalLimit* limit, std::string_view value) {
  bool percent = value.ends_with('%');
  if (percent)
    value.remove_suffix(1);
  std::uint64_t number = 0;
  const char* end = value.data() + value.size();
  auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc{} || stop != end)
    return false;
  if (!percent) {
    limit->hasMaxRecords = true;
    limit->maxRecords = number;
    return true;
  }
  if (number > 100)
    return false;
  limit->hasMaxPercent = true;
  limit->maxPercent = static_cast<std::uint32_t>(number);
  return true;
}

constexpr std::string_view maxRemoveOption = "--max-remove=";

// "--backup" keeps one generation; "--backup=N" keeps N, one digit from 1
// to 9, as many as the names UPLOAD.BAK and UPLOAD.BK1 to UPLOAD.BK8 hold.
bool takeBackupGenerations(CommandLine* line, std::string_view word) {
  if (word == "--backup") {
    line->backupGenerations = 1;
    return true;
  }
  if (word.size() != 10 || !word.starts_with("--backup=") || word[9] < '1' ||
      word[9] > '9')
    return false;
  line->backupGenerations = word[9] - '0';
  return true;
}

void takeOption(CommandLine* line, std::string_view word) {
  if (word.starts_with("--backup")) {
    if (!takeBackupGenerations(line, word))
      takeUnknownOption(line, word);
    return;
  }
  if (word.starts_with(maxRemoveOption)) {
    if (!takeRemovalLimit(&line->removalLimit,
                          word.substr(maxRemoveOption.size())))
      takeUnknownOption(line, word);
    return;
  }
  const Option* known = std::ranges::find(options, word, &Option::word);
  if (known != std::end(options))
    line->*known->flag = true;
  else
    takeUnknownOption(line, word);
}

// An option that the cut took away whole would otherwise be lost without a
// word: "--dry-run" past the cut made a real run. The rest of a word the cut
// went through is no word of its own.
void refuseOptionsCutOff(CommandLine* line, const CutTail& tail) {
  std::size_t at = 0;
  if (tail.lastWordCut)
    nextWord(tail.cutOff, &at);
  for (std::string_view word = nextWord(tail.cutOff, &at); !word.empty();
       word = nextWord(tail.cutOff, &at)) {
    if (word == "--")
      return;
    if (word.starts_with("--"))
      takeUnknownOption(line, word);
  }
}

}  // namespace

CommandLine readCommandLine() {
  CutTail tail = commandTailCut();
  CommandLine line;
  bool optionsEnded = false;
  std::size_t at = 0;
  for (std::string_view word = nextWord(tail.text, &at); !word.empty();
       word = nextWord(tail.text, &at)) {
    // What the cut left of a word with a hyphen may have been any option, or
    // the end of the options ("--dry-run" cut to "--" or "-"): it is taken
    // for none of them, nor for a node, so that a cut never turns into a
    // real run.
    bool cutOption =
        tail.lastWordCut && at == tail.text.size() && word[0] == '-';
    if (!optionsEnded && cutOption)
      takeUnknownOption(&line, word);
    else if (!optionsEnded && word == "--")
      optionsEnded = true;
    else if (!optionsEnded && word.starts_with("--"))
      takeOption(&line, word);
    else if (line.nodeId.length == 0)
      line.nodeId = pstring(word);
  }
  if (!optionsEnded)
    refuseOptionsCutOff(&line, tail);
  return line;
}

PString firstParameter() {
  std::size_t at = 0;
  return pstring(nextWord(commandTailCut().text, &at));
}

PString environmentValue(const PString& name) {
  std::string key(textOf(upperCased(name)).substr(0, 31));
  key += '=';
  std::string entry;
  for (std::size_t i = 0; host::environmentEntry(i, &entry); ++i) {
    if (entry.starts_with(key))
      return pstring(std::string_view(entry).substr(key.size()));
  }
  return PString{};
}

}  // namespace quorvex

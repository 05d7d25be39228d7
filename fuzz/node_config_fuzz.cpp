// The node configuration and the names built from outside bytes: the
// environment, the command line and the configuration record's fields, with
// the 255-byte joins, the NUL cut and the 79-byte cut of a file's name.
//
// Input: [n][SYSTEM value] [n][arguments, split at LF] [k] then k times
// [n][environment entry] [where SYSTEM goes] [offset hi][offset lo] and the
// rest, which fills the configuration record from offset 174 on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "data/record_file.h"
#include "data/records.h"
#include "fake_host.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "run/command_line.h"

using namespace quorvex;

namespace {

std::string cutAtNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

void checkField(const char* record, std::size_t size, std::size_t offset) {
  std::string_view field = fieldAt(record, size, offset);
  std::size_t counted = static_cast<unsigned char>(record[offset]);
  fuzz::require(field.size() == std::min(counted, size - offset - 1),
                "a field keeps only the bytes inside its record");
  fuzz::require(field.data() == record + offset + 1,
                "a field's bytes are the record's");
}

void checkJoin(const PString& left, const PString& right) {
  PString joined = join(left, right);
  std::size_t expected = std::min<std::size_t>(255, left.length + right.length);
  fuzz::require(joined.length == expected, "a join is cut to 255");
  fuzz::require(textOf(joined).substr(0, left.length) == textOf(left),
                "a join starts with its left side");
  fuzz::require(textOf(joined).substr(left.length) ==
                    textOf(right).substr(0, expected - left.length),
                "a join ends with the start of its right side");
}

// The file's name: the text up to its first NUL, at most 79 bytes.
void checkName(const PString& left, const PString& right) {
  checkJoin(left, right);
  PString joined = join(left, right);
  static RecordFile file;
  setName(&file, joined);
  std::string_view text = textOf(joined);
  std::string_view expected =
      text.substr(0, std::min<std::size_t>(text.find('\0'), 79));
  fuzz::require(file.fileName == expected, "a name is cut at NUL and at 79");
  fuzz::require(file.state == RecordFileState::closed,
                "a named file is closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  std::string system = cutAtNul(input.counted());
  std::string argumentText = input.counted();
  std::vector<std::string> entries;
  for (int k = input.byte(); k > 0 && !input.empty(); --k)
    entries.push_back(cutAtNul(input.counted()));
  entries.insert(entries.begin() + input.byte() % (entries.size() + 1),
                 "SYSTEM=" + system);
  std::size_t probe = (input.byte() << 8 | input.byte()) % nodeConfigSize;
  NodeConfig config;
  std::string tail = input.rest().substr(0, nodeConfigSize - userDataDirOffset);
  std::memcpy(config.bytes.data() + userDataDirOffset, tail.data(),
              tail.size());

  // The environment, in stored order, byte for byte.
  fakeHost.setEnvironment(entries);
  PString value = environmentValue(pstring("System"));
  std::string expectedValue;
  for (const std::string& entry : entries) {
    if (entry.compare(0, 7, "SYSTEM=") == 0) {
      expectedValue = entry.substr(7, 255);
      break;
    }
  }
  fuzz::require(textOf(value) == expectedValue,
                "SYSTEM is the first entry that names it, cut to 255");

  // The command line: the arguments joined by blanks, cut to 127; the first
  // parameter is the first run of bytes above 32.
  std::vector<std::string> arguments = {"quorvex"};
  std::size_t start = 0;
  while (start <= argumentText.size()) {
    std::size_t end =
        std::min(argumentText.find('\n', start), argumentText.size());
    arguments.push_back(cutAtNul(argumentText.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  host::startProcess(static_cast<int>(arguments.size()), argv.data());
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i)
    line += (i > 1 ? " " : "") + arguments[i];
  fuzz::require(host::commandTail() == line, "the host keeps the whole tail");
  line = line.substr(0, 127);
  PString node = firstParameter();
  std::size_t first = 0;
  while (first < line.size() && static_cast<unsigned char>(line[first]) <= 32)
    ++first;
  std::size_t last = first;
  while (last < line.size() && static_cast<unsigned char>(line[last]) > 32)
    ++last;
  fuzz::require(textOf(node) == line.substr(first, last - first),
                "the node is the first run of bytes above 32");

  // The record's fields, and the names built from them.
  checkField(config.bytes.data(), nodeConfigSize, probe);
  checkField(config.bytes.data(), transferRecordSize, transferUserOffset);
  checkField(config.bytes.data(), userRecordSize, userNameOffset);
  checkField(config.bytes.data(), nodeConfigSize, userDataDirOffset);
  checkField(config.bytes.data(), nodeConfigSize, transferLogDirOffset);
  checkName(join(value, pstring("\\Config.")), node);
  checkName(userDataDir(config), pstring("\\users.dat"));
  checkName(transferLogDir(config), pstring("\\upload.dat"));
  checkName(transferLogDir(config), pstring("\\download.dat"));
  checkName(pstring("upload."), node);
  checkName(pstring("download."), node);

  // The message for a missing configuration shows these bytes on one line.
  bindConsoleTo(ConsoleMode::line, 80);
  fakeHost.console.clear();
  writeLine({"* Could not find ", value, "\\config.", node});
  writeLine({"* cleaned -> ", userDataDir(config), transferLogDir(config)});
  fuzz::require(fuzz::onlyLineFeedsAmongControlBytes(fakeHost.console),
                "no control byte reaches the console");
  fuzz::require(
      std::count(fakeHost.console.begin(), fakeHost.console.end(), '\n') == 2,
      "each message is one line");
  return 0;
}

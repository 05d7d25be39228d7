#include "host/dos_names.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/host.h"

namespace host {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

// The value of the environment's variable `name`, as its first entry has it;
// false when there is none.
bool environmentValue(const std::string& name, std::string* value) {
  std::string prefix = name + '=';
  std::string entry;
  for (std::size_t i = 0; environmentEntry(i, &entry); ++i) {
    if (entry.starts_with(prefix)) {
      *value = entry.substr(prefix.size());
      return true;
    }
  }
  return false;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty())
    return name;
  if (directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

// A directory that is missing, is none or may not be listed holds no match,
// and the name as built then gets the file system's own answer; any other
// failure to read it (too many open files, an input/output error) is its
// code, so that it is not taken for a missing file.
int matchInDirectory(const std::string& directory, EntryMatch* match) {
  int code = listDirectory(directory.empty() ? "." : directory, match);
  if (code == 2 || code == 3 || code == 5) {
    match->found = false;
    return 0;
  }
  return code;
}

int matchParts(const std::string& path, std::string* matched) {
  std::string resolved = path[0] == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    EntryMatch match;
    match.part = path.substr(start, end - start);
    start = end + 1;
    if (match.part.empty())
      continue;
    std::string exact = joinPath(resolved, match.part);
    if (match.part == "." || match.part == ".." || nameExists(exact)) {
      resolved = exact;
      continue;
    }
    if (int code = matchInDirectory(resolved, &match))
      return code;
    resolved = joinPath(resolved, match.found ? match.entry : match.part);
  }
  *matched = resolved;
  return 0;
}

}  // namespace

void offerEntry(EntryMatch* match, const char* entry) {
  if (equalIgnoringAsciiCase(entry, match->part) &&
      (!match->found || std::strcmp(entry, match->entry.c_str()) < 0)) {
    match->entry = entry;
    match->found = true;
  }
}

int hostPathAsBuilt(const std::string& dosName, std::string* path) {
  std::string rest = dosName;
  std::string drive;
  if (rest.size() >= 2 && rest[1] == ':' && isAsciiLetter(rest[0])) {
    std::string variable = "QUORVEX_DRIVE_";
    variable += asciiUpper(rest[0]);
    if (!environmentValue(variable, &drive) || drive.empty())
      return 3;
    rest.erase(0, 2);
  }
  std::ranges::replace(rest, '\\', '/');
  if (!drive.empty())
    rest = drive + "/" + rest;
  if (rest.empty())
    return 2;
  *path = std::move(rest);
  return 0;
}

int resolveDosName(const std::string& dosName, std::string* path) {
  std::string built;
  if (int code = hostPathAsBuilt(dosName, &built))
    return code;
  return matchParts(built, path);
}

}  // namespace host

#include "host/posix_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/posix_errors.h"

namespace host {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

bool equalIgnoringAsciiCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i]))
      return false;
  }
  return a[i] == '\0' && i == b.size();
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty())
    return name;
  if (directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

// The entry of `directory` that equals `name` when letters are taken without
// regard to case; the smallest in byte order when several do. Empty when none.
// A directory that is missing or may not be listed holds no match, and the
// name as built then gets the file system's own answer; any other failure to
// read it (too many open files, an input/output error) leaves its errno in
// *error, so that it is not taken for a missing file.
std::string caseInsensitiveEntry(const std::string& directory,
                                 const std::string& name, int* error) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
      *error = errno;
    return {};
  }
  std::string best;
  bool found = false;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      *error = errno;
      break;
    }
    if (equalIgnoringAsciiCase(entry->d_name, name) &&
        (!found || std::strcmp(entry->d_name, best.c_str()) < 0)) {
      best = entry->d_name;
      found = true;
    }
  }
  ::closedir(dir);
  return best;
}

// Each component is taken as it stands when it exists, otherwise as the one
// entry of its directory that matches it without regard to case; a component
// that matches nothing stays as built, so a file to be created gets that name.
int matchComponents(const std::string& path, std::string* matched) {
  std::string resolved = (!path.empty() && path[0] == '/') ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty())
      continue;
    std::string exact = joinPath(resolved, component);
    struct stat info;
    if (component == "." || component == ".." ||
        ::lstat(exact.c_str(), &info) == 0) {
      resolved = exact;
      continue;
    }
    int error = 0;
    std::string match = caseInsensitiveEntry(resolved, component, &error);
    if (error != 0)
      return codeFromErrno(error);
    resolved = joinPath(resolved, match.empty() ? component : match);
  }
  *matched = resolved;
  return 0;
}

// ENOENT names the file itself when its directory exists, a directory of the
// name otherwise.
int missingCode(const std::string& path) {
  struct stat info;
  if (::stat(parentOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return 2;
  return 3;
}

}  // namespace

int resolveDosName(const std::string& dosName, std::string* path) {
  std::string rest = dosName;
  std::string drive;
  if (rest.size() >= 2 && rest[1] == ':' && isAsciiLetter(rest[0])) {
    std::string variable = "QUORVEX_DRIVE_";
    variable += asciiUpper(rest[0]);
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0')
      return 3;
    drive = mapped;
    rest.erase(0, 2);
  }
  for (char& c : rest) {
    if (c == '\\')
      c = '/';
  }
  if (!drive.empty())
    rest = drive + "/" + rest;
  if (rest.empty())
    return 2;
  return matchComponents(rest, path);
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

int openFailureCode(int error, const std::string& path) {
  return error == ENOENT ? missingCode(path) : codeFromErrno(error);
}

std::string realPathOf(const std::string& path, int* code) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *code = openFailureCode(errno, path);
    return {};
  }
  *code = 0;
  return buffer;
}

}  // namespace host

#include "host/posix_errors.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/dos_names.h"
#include "host/host.h"

namespace host {

namespace {

// The last error number that became a code, and that code: the explanation
// of a failure gives the system's words only for the failure that gave its
// code.
thread_local int lastError = 0;
thread_local int lastErrorCode = 0;

int mappedCode(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EROFS:
      return 150;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return 152;
    case ENOMEM:  // the system had no memory for the call: the run's 203
      return 203;
    default:
      return 162;
  }
}

}  // namespace

int notedCode(int error, int code) {
  lastError = error;
  lastErrorCode = code;
  return code;
}

int codeFromErrno(int error) {
  return notedCode(error, mappedCode(error));
}

int writeCodeFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return notedCode(error, 101);
    default:
      return codeFromErrno(error);
  }
}

std::string hostNameOf(const std::string& dosName) {
  std::string path;
  if (resolveDosName(dosName, &path) != 0) {
    path = dosName;
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  // A temporary file's name has no directory: the sysop is told which one.
  char directory[4096];
  if (!path.starts_with('/') && ::getcwd(directory, sizeof directory))
    path = std::string(directory) + "/" + path;
  return path;
}

void systemReasonFor(int code, char* reason, std::size_t size) {
  if (size == 0)
    return;
  reason[0] = 0;
  if (code != lastErrorCode || lastError == 0)
    return;
  // The sysop's locale would translate the reason; a log of scheduled runs
  // is read best in one language, and searched for in it.
  static locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  const char* text = plain != locale_t{} ? ::strerror_l(lastError, plain)
                                         : std::strerror(lastError);
  std::snprintf(reason, size, "%s", text);
}

bool holdsNoModes(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace host

#include "host/windows_errors.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/host.h"

namespace host {

namespace {

// The last error number that became a code, and that code: the explanation
// of a failure gives the system's words only for the failure that gave its
// code.
thread_local std::uint32_t lastError = 0;
thread_local int lastErrorCode = 0;

int noted(std::uint32_t error, int code) {
  lastError = error;
  lastErrorCode = code;
  return code;
}

int mappedCode(std::uint32_t error) {
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE)
    return static_cast<int>(error - ERROR_WRITE_PROTECT) + 150;
  if (error > 0 && error < 100)
    return static_cast<int>(error);
  switch (error) {
    case ERROR_DISK_FULL:
      return ERROR_HANDLE_DISK_FULL;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ERROR_PATH_NOT_FOUND;
    case ERROR_ALREADY_EXISTS:
      return ERROR_FILE_EXISTS;
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
      return ERROR_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_QUOTA:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      // Numbers of 100 and more would read as one of the program's own
      // codes (100 to 103, 150 to 162, 203) or not fit the report at all.
      return 162;
  }
}

}  // namespace

int codeFromWindowsError(std::uint32_t error) {
  return noted(error, mappedCode(error));
}

int writeCodeFromWindowsError(std::uint32_t error) {
  if (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL)
    return noted(error, 101);
  return codeFromWindowsError(error);
}

std::string hostNameOf(const std::string& dosName) {
  return dosName;
}

void systemReasonFor(int code, char* reason, std::size_t size) {
  if (size == 0)
    return;
  reason[0] = 0;
  if (code != lastErrorCode || lastError == 0)
    return;
  // English where the system has it, as a log of scheduled runs is best
  // read and searched in one language.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = ::FormatMessageA(flags, nullptr, lastError,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reason, static_cast<DWORD>(size), nullptr);
  if (length == 0)
    length = ::FormatMessageA(flags, nullptr, lastError, 0, reason,
                              static_cast<DWORD>(size), nullptr);
  // The system's text ends in a line end and often a full stop.
  while (length > 0 &&
         (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
          reason[length - 1] == '.' || reason[length - 1] == ' '))
    reason[--length] = 0;
  if (length == 0)
    std::snprintf(reason, size, "system error %lu",
                  static_cast<unsigned long>(lastError));
}

}  // namespace host

#include "host/windows_errors.h"

#include <windows.h>

namespace host {

int codeFromWindowsError(std::uint32_t error) {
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

int writeCodeFromWindowsError(std::uint32_t error) {
  if (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL)
    return 101;
  return codeFromWindowsError(error);
}

}  // namespace host

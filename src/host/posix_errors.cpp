/*
 * Sorts errno values into DOS-style codes, with 162 for any value that has no case of its own.
 */
#include "host/posix_errors.h"

#include <cerrno>

namespace host {

int codeFromErrno(int error) {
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
    // Opening a directory for writing fails with this; openPlainFile gives the same 5 when one
    // opens for reading.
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

int writeCodeFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    default:
      // EIO, for one, passes through here and becomes 162.
      return codeFromErrno(error);
  }
}

bool holdsNoModes(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace host

// How POSIX error numbers become the DOS-style codes of the program, and
// the retry of a call that a signal interrupted.
#pragma once

#include <cerrno>

namespace host {

// The break handlers do not restart calls, so that a console write stuck on
// a full pipe gives way; every call on a file is made again instead, so that
// a break never becomes a failure of the file operation in progress. The
// call's own answer comes back: 0 or a descriptor, -1 on a failure.
template <typename Call>
int untilDone(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// The code for a failed open, read, rename or delete.
int codeFromErrno(int error);

// Gives `code` for a call that failed with `error`, where the caller tells
// the code itself, and keeps the two for the explanation of a failure.
int notedCode(int error, int code);

// The code for a failed write, flush or close: a full disk or quota is a
// record that could not be stored whole.
int writeCodeFromErrno(int error);

// A file system that cannot hold owners and permissions (FAT) shows every
// file with those of its mount, and refuses to change them with one of
// these errors.
bool holdsNoModes(int error);

}  // namespace host

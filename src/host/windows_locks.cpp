// The Windows host's locks: a byte of the file that every run asks for.
#include <windows.h>

#include <cstdint>

#include "host/host.h"
#include "host/windows_errors.h"

namespace host {
namespace {

HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

// The lock is a byte far past any end a log reaches: it keeps out only
// another run that asks for it, never a node that reads or writes records.
OVERLAPPED lockByte() {
  OVERLAPPED position{};
  position.OffsetHigh = 0x7FFFFFFF;
  return position;
}

}  // namespace

int lockFile(FileHandle file, FileHandle* lock) {
  HANDLE process = ::GetCurrentProcess();
  HANDLE duplicate;
  if (!::DuplicateHandle(process, handleOf(file), process, &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return codeFromWindowsError(::GetLastError());
  OVERLAPPED where = lockByte();
  if (!::LockFileEx(duplicate,
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &where)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(duplicate);
    return error == ERROR_LOCK_VIOLATION ? ERROR_SHARING_VIOLATION
                                         : codeFromWindowsError(error);
  }
  lock->value = reinterpret_cast<std::intptr_t>(duplicate);
  return 0;
}

void releaseLock(FileHandle* lock) {
  // The lock belongs to the file object that the handle shares with the
  // file it was taken on: a close alone would leave it held while that is
  // open.
  if (lock->value != -1) {
    OVERLAPPED where = lockByte();
    ::UnlockFileEx(handleOf(*lock), 0, 1, 0, &where);
    ::CloseHandle(handleOf(*lock));
  }
  lock->value = -1;
}

}  // namespace host

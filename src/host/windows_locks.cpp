// The Windows host's locks: a byte of the file that every run asks for.
#include <windows.h>
// winternl.h comes after windows.h, which it needs.
#include <winternl.h>

#include <cstdint>

#include "host/host.h"
#include "host/windows_errors.h"
#include "host/windows_names.h"

namespace host {
namespace {

// The lock is a byte far past any end a log reaches: it keeps out only
// another run that asks for it, never a node that reads or writes records.
OVERLAPPED lockByte() {
  OVERLAPPED position{};
  position.OffsetHigh = 0x7FFFFFFF;
  return position;
}

// A file of the run's own, made with the rights to give it a log's
// security, is written, flushed and given that security through its lock.
bool isOwnFile(HANDLE file) {
  FILE_ACCESS_INFORMATION access{};
  IO_STATUS_BLOCK status;
  return NT_SUCCESS(::NtQueryInformationFile(
             file, &status, &access, sizeof access, FileAccessInformation)) &&
         (access.AccessFlags & WRITE_DAC) != 0;
}

// The lock's own handle: as the file's, for a file of the run's own; for
// another's file, one that only reads, so that once the file's handle is
// closed the run's hold on a log is told from another program's handle
// that may write to it (checkMayReplace).
HANDLE lockHandleOf(HANDLE file) {
  if (isOwnFile(file)) {
    HANDLE process = ::GetCurrentProcess();
    HANDLE duplicate;
    return ::DuplicateHandle(process, file, process, &duplicate, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)
               ? duplicate
               : INVALID_HANDLE_VALUE;
  }
  return ::ReOpenFile(file, GENERIC_READ, shareAll, 0);
}

}  // namespace

int lockFile(FileHandle file, FileHandle* lock) {
  HANDLE duplicate = lockHandleOf(handleOf(file));
  if (duplicate == INVALID_HANDLE_VALUE)
    return lastCode();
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
  // The byte is unlocked before the close, so that no moment after the call
  // holds it.
  if (lock->value != -1) {
    OVERLAPPED where = lockByte();
    ::UnlockFileEx(handleOf(*lock), 0, 1, 0, &where);
    ::CloseHandle(handleOf(*lock));
  }
  lock->value = -1;
}

}  // namespace host

// The POSIX host's locks: the flock that POSIX runs keep each other out
// with, and the byte that Windows runs over the same files lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "host/host.h"
#include "host/posix_errors.h"
#include "host/posix_release.h"

namespace host {
namespace {

// The byte far past any end of a log that the Windows build locks: a
// Windows run over the same files (through Wine, or a file server that
// shows Windows' locks as POSIX ones) and this run keep each other out. The
// lock belongs to the open file, as the flock does; a file open only for
// reading can hold a shared one, which keeps out an exclusive lock as well.
int setWindowsByte(int fd, short type) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>(std::uint64_t{0x7FFFFFFF} << 32);
  byte.l_len = 1;
  return untilDone([&] { return ::fcntl(fd, F_OFD_SETLK, &byte); });
}

// Both locks belong to the open file that the handle shares with the file
// it was taken on: a close alone would leave them held while that is open.
void unlockBoth(int fd) {
  setWindowsByte(fd, F_UNLCK);
  ::flock(fd, LOCK_UN);
}

}  // namespace

int lockFile(FileHandle file, FileHandle* lock) {
  int fd = ::fcntl(static_cast<int>(file.value), F_DUPFD_CLOEXEC, 3);
  if (fd < 0)
    return codeFromErrno(errno);
  bool readOnly = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
  if (untilDone([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 ||
      setWindowsByte(fd, readOnly ? F_RDLCK : F_WRLCK) != 0) {
    int error = errno;
    unlockBoth(fd);
    ::close(fd);
    return error == EWOULDBLOCK || error == EACCES ? 32 : codeFromErrno(error);
  }
  lock->value = fd;
  return 0;
}

void releaseLock(FileHandle* lock) {
  int fd = static_cast<int>(std::exchange(lock->value, -1));
  if (fd < 0)
    return;
  unlockBoth(fd);
  // The lock on a log that a rename replaced is the old file's last
  // descriptor: its close gives back all the file's blocks.
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_nlink == 0 && info.st_blocks != 0)
    releaseInBackground(fd);
  else
    ::close(fd);
}

}  // namespace host

// The POSIX host's files and names: Linux and the other Unix-like systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "host/copy_through_program.h"
#include "host/host.h"
#include "host/posix_attributes.h"
#include "host/posix_errors.h"
#include "host/posix_names.h"
#include "host/posix_release.h"

namespace host {
namespace {

// A file the run creates is for its owner only (see createExclusive).
int openFd(const std::string& path, int flags, int* fd) {
  do {
    *fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

// A name that is already the path of something there (the run's own names
// beside a log are made so) is taken as it stands: resolving it asks for
// memory, and the removal of the run's own file after a failure must not.
const std::string& hostPath(const std::string& dosName, std::string* resolved,
                            int* code) {
  *code = 0;
  if (dosName[0] == '/' && nameExists(dosName))
    return dosName;
  *code = resolveDosName(dosName, resolved);
  return *resolved;
}

// Opens the plain file at the name with `flags`: only plain files hold
// records, so a directory or a device at the name is refused (5), and so is
// a link where the flags refuse one. With `forWriting`, a file opened for
// reading only is refused what writing would be refused, as asked for the
// process's own user and groups without opening it so.
int openPlainFile(const std::string& dosName, int flags, bool forWriting,
                  FileHandle* file, struct stat* info) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int fd;
  if (int error = openFd(path, flags, &fd))
    return error == ELOOP && (flags & O_NOFOLLOW) != 0
               ? 5
               : openFailureCode(error, path);
  int code = ::fstat(fd, info) != 0    ? codeFromErrno(errno)
             : !S_ISREG(info->st_mode) ? 5
                                       : 0;
  if (code == 0 && forWriting && (flags & O_ACCMODE) == O_RDONLY &&
      untilDone([&] {
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
      }) != 0)
    code = openFailureCode(errno, path);
  if (code != 0) {
    ::close(fd);
    return code;
  }
  file->value = fd;
  return 0;
}

FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.identity = static_cast<std::uint64_t>(info.st_ino);
  stamp.length = static_cast<std::uint64_t>(info.st_size);
  stamp.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                   info.st_mtim.tv_nsec;
  stamp.links = static_cast<std::uint64_t>(info.st_nlink);
  stamp.readOnly = (info.st_mode & 0222) == 0;
  return stamp;
}

int fdOf(FileHandle file) {
  return static_cast<int>(file.value);
}

// The space of a log replaced a moment ago may still be on its way back: a
// write that finds the disk full waits for it, once, and is made again.
bool waitedForFreedSpace(int error, bool* retried) {
  if ((error != ENOSPC && error != EDQUOT) || *retried || !finishReleases())
    return false;
  *retried = true;
  return true;
}

}  // namespace

int openExisting(const std::string& dosName, FileAccess access,
                 FileHandle* file, FileStamp* stamp) {
  // Read only, a FIFO at the name would wait for a writer before it could
  // be refused.
  int flags = access == FileAccess::readOnly ? O_RDONLY | O_NONBLOCK : O_RDWR;
  struct stat info;
  int code = openPlainFile(dosName, flags, true, file, &info);
  if (code == 0)
    *stamp = stampOf(info);
  return code;
}

int openToInspect(const std::string& dosName, FileHandle* file) {
  struct stat info;
  return openPlainFile(dosName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, false, file,
                       &info);
}

int createExclusive(const std::string& dosName, FileHandle* file) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int fd;
  if (int error = openFd(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, &fd))
    return error == EEXIST ? 80 : openFailureCode(error, path);
  // What a default access list handed down goes before any mode is set. The
  // umask may have taken the owner's own access away. A file system without
  // permissions gives every file those of its mount.
  struct stat info;
  int code = removeInheritedAccessLists(fd);
  if (code == 0 && ::fstat(fd, &info) != 0)
    code = codeFromErrno(errno);
  if (code == 0 && (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0 &&
      !holdsNoModes(errno))
    code = codeFromErrno(errno);
  if (code != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return code;
  }
  file->value = fd;
  return 0;
}

int inspectName(const std::string& dosName, NameKind* kind, FileStamp* stamp) {
  std::string resolved;
  int code;
  const std::string& path = hostPath(dosName, &resolved, &code);
  if (code != 0)
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  *kind = S_ISREG(info.st_mode) ? NameKind::plainFile : NameKind::other;
  *stamp = stampOf(info);
  return 0;
}

int stampOfName(const std::string& dosName, FileStamp* stamp) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  *stamp = stampOf(info);
  return 0;
}

int stampOfFile(FileHandle file, FileStamp* stamp) {
  struct stat info;
  if (::fstat(fdOf(file), &info) != 0)
    return codeFromErrno(errno);
  *stamp = stampOf(info);
  return 0;
}

int finalNameOf(const std::string& dosName, std::string* finalName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr)
    return openFailureCode(errno, path);
  *finalName = buffer;
  return 0;
}

int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got) {
  *got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < size) {
    ssize_t n = ::pread(fdOf(file), bytes + *got, size - *got,
                        static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return codeFromErrno(errno);
    if (n == 0)
      break;
    *got += static_cast<std::size_t>(n);
  }
  return 0;
}

int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored) {
  *stored = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  bool retried = false;
  while (*stored < size) {
    ssize_t n = ::pwrite(fdOf(file), bytes + *stored, size - *stored,
                         static_cast<off_t>(offset + *stored));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && waitedForFreedSpace(errno, &retried))
      continue;
    if (n < 0)
      return writeCodeFromErrno(errno);
    if (n == 0)
      return 101;
    *stored += static_cast<std::size_t>(n);
  }
  return 0;
}

int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied) {
  *copied = 0;
  bool retried = false;
  while (*copied < length) {
    off_t in = static_cast<off_t>(*copied);
    off_t out = in;
    ssize_t n =
        ::copy_file_range(fdOf(from), &in, fdOf(to), &out, length - *copied, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                  errno == EOPNOTSUPP))
      break;  // no copy within the system here: through the program below
    if (n < 0 && waitedForFreedSpace(errno, &retried))
      continue;
    if (n < 0)
      return writeCodeFromErrno(errno);
    if (n == 0)
      return 0;  // the source is shorter than it was
    *copied += static_cast<std::uint64_t>(n);
  }
  return copyStartThroughProgram(from, to, length, copied);
}

void startWriteBack(FileHandle file, std::uint64_t offset,
                    std::uint64_t length) {
  ::sync_file_range(fdOf(file), static_cast<off_t>(offset),
                    static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int syncFile(FileHandle file) {
  return untilDone([&] { return ::fsync(fdOf(file)); }) == 0
             ? 0
             : writeCodeFromErrno(errno);
}

int closeFile(FileHandle file) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  return ::close(fdOf(file)) == 0 ? 0 : writeCodeFromErrno(errno);
}

int removeName(const std::string& dosName) {
  std::string resolved;
  int code;
  const std::string& path = hostPath(dosName, &resolved, &code);
  if (code != 0)
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  if (S_ISDIR(info.st_mode))
    return 5;
  return untilDone([&] { return ::unlink(path.c_str()); }) == 0
             ? 0
             : openFailureCode(errno, path);
}

int renameOver(const std::string& fromName, const std::string& toName) {
  std::string from, to;
  if (int code = resolveDosName(fromName, &from))
    return code;
  if (int code = resolveDosName(toName, &to))
    return code;
  // Kept open across the rename, the old file is freed by its close, which
  // then need not hold the run up. Without it, the rename frees it itself.
  // A link at the name is replaced, not its target: that is not opened.
  int old;
  if (openFd(to, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, &old) != 0)
    old = -1;
  if (untilDone([&] { return ::rename(from.c_str(), to.c_str()); }) == 0) {
    if (old >= 0)
      releaseInBackground(old);
    return 0;
  }
  int error = errno;
  if (old >= 0)
    ::close(old);
  return error == EXDEV ? 17 : openFailureCode(error, from);
}

int linkFile(FileHandle file, const std::string& newName) {
  std::string name;
  if (int code = resolveDosName(newName, &name))
    return code;
  // By the descriptor itself where the run may (root), else through the
  // system's own name of the open file, which no one else can change.
  int fd = fdOf(file);
  std::string opened = "/proc/self/fd/" + std::to_string(fd);
  if (untilDone([&] {
        return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      }) == 0 ||
      untilDone([&] {
        return ::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, name.c_str(),
                        AT_SYMLINK_FOLLOW);
      }) == 0)
    return 0;
  return errno == EEXIST ? 80 : openFailureCode(errno, name);
}

bool renameNeedsTargetReleased() {
  return false;
}

int freeSpaceFor(const std::string& dosName, std::uint64_t* bytes) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct statvfs space;
  if (untilDone([&] { return ::statvfs(parentOf(path).c_str(), &space); }) != 0)
    return openFailureCode(errno, path);
  // Root may use the blocks kept back for it.
  auto blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
  *bytes = static_cast<std::uint64_t>(blocks) * space.f_frsize;
  return 0;
}

int syncDirectoryOf(const std::string& dosName) {
  std::string real;
  if (int code = finalNameOf(dosName, &real))
    return code;
  int fd;
  if (int error = openFd(parentOf(real), O_RDONLY | O_DIRECTORY, &fd))
    return codeFromErrno(error);
  int code = syncFile(FileHandle{fd});
  ::close(fd);
  return code;
}

}  // namespace host

// The POSIX host's files and names: Linux and the other Unix-like systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/copy_through_program.h"
#include "host/host.h"
#include "host/posix_attributes.h"
#include "host/posix_errors.h"
#include "host/posix_flags.h"
#include "host/posix_release.h"
#include "host/posix_way.h"

namespace host {
namespace {

// A file the run creates is for its owner only (see createExclusive). Every
// name is opened in the directory it was located in, and a link there is
// never followed: the walk has followed those it may.
int openAt(const Located& at, int flags, int* fd) {
  *fd = untilDone([&] {
    return ::openat(at.directory, entryOf(at), flags | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  });
  return *fd < 0 ? errno : 0;
}

// The code of a call on a located name: its directory is there, so a
// missing name is a missing file.
int atFailureCode(int error) {
  return error == ENOENT ? notedCode(error, 2) : codeFromErrno(error);
}

// Opens the plain file located with `flags`: only plain files hold records,
// so a directory or a device at the name is refused (5), and so is a link
// where links are not followed (one that takes the name after a walk that
// followed links there meets the system's answer to a loop). With
// `forWriting`, a file opened for reading only is refused what writing
// would be refused, as asked for the process's own user and groups without
// opening it so.
int openPlainAt(const Located& at, int flags, bool followLink, bool forWriting,
                FileHandle* file, struct stat* info) {
  int fd;
  if (int error = openAt(at, flags, &fd))
    return error == ELOOP && !followLink ? 5 : atFailureCode(error);
  int code = ::fstat(fd, info) != 0    ? codeFromErrno(errno)
             : !S_ISREG(info->st_mode) ? 5
                                       : 0;
  if (code == 0 && forWriting && (flags & O_ACCMODE) == O_RDONLY)
    code = untilDone([&] {
             return ::faccessat(at.directory, entryOf(at), W_OK, AT_EACCESS);
           }) != 0
               ? atFailureCode(errno)
               : refusalByFlags(fd, FlagRefusal::writing);
  if (code != 0) {
    ::close(fd);
    return code;
  }
  file->value = fd;
  return 0;
}

int openPlainFile(const std::string& dosName, int flags, bool followLink,
                  bool forWriting, FileHandle* file, struct stat* info) {
  Located at;
  if (int code = locate(dosName, followLink, &at))
    return code;
  return openPlainAt(at, flags, followLink, forWriting, file, info);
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

// What the file system of the name's directory tells of its space.
int spaceBeside(const AnyName& name, struct statvfs* space) {
  Located at;
  if (int code = locate(name.text, false, &at))
    return code;
  return untilDone([&] {
           return at.directory == AT_FDCWD ? ::statvfs(".", space)
                                           : ::fstatvfs(at.directory, space);
         }) == 0
             ? 0
             : codeFromErrno(errno);
}

}  // namespace

int openExisting(const std::string& dosName, FileAccess access,
                 FileHandle* file, FileStamp* stamp) {
  // A FIFO at the name would wait for a writer before it could be refused,
  // and a terminal must not become the run's.
  int flags = (access == FileAccess::readOnly ? O_RDONLY : O_RDWR) |
              O_NONBLOCK | O_NOCTTY;
  struct stat info;
  int code = openPlainFile(dosName, flags, true, true, file, &info);
  if (code == 0)
    *stamp = stampOf(info);
  return code;
}

int openToInspect(const AnyName& name, FileHandle* file) {
  struct stat info;
  return openPlainFile(name.text, O_RDONLY | O_NONBLOCK, false, false, file,
                       &info);
}

int createExclusive(const AnyName& name, FileHandle* file) {
  Located at;
  if (int code = locate(name.text, false, &at))
    return code;
  int fd;
  if (int error = openAt(at, O_RDWR | O_CREAT | O_EXCL, &fd))
    return error == EEXIST ? 80 : atFailureCode(error);
  int code = makeOwnersOnly(fd, 0600);
  if (code != 0) {
    ::close(fd);
    ::unlinkat(at.directory, entryOf(at), 0);
  } else {
    file->value = fd;
  }
  return code;
}

int inspectName(const AnyName& name, NameKind* kind, FileStamp* stamp) {
  Located at;
  if (int code = locate(name.text, false, &at))
    return code;
  if (!at.exists)
    return 2;
  *kind = S_ISREG(at.info.st_mode) ? NameKind::plainFile : NameKind::other;
  *stamp = stampOf(at.info);
  return 0;
}

int stampOfName(const AnyName& name, FileStamp* stamp) {
  Located at;
  if (int code = locate(name.text, true, &at))
    return code;
  if (!at.exists)
    return 2;
  *stamp = stampOf(at.info);
  return 0;
}

int stampOfFile(FileHandle file, FileStamp* stamp) {
  struct stat info;
  if (::fstat(fdOf(file), &info) != 0)
    return codeFromErrno(errno);
  *stamp = stampOf(info);
  return 0;
}

int finalNameOf(const std::string& dosName, HostPath* finalName) {
  Located at;
  if (int code = locate(dosName, true, &at))
    return code;
  if (at.exists)
    finalName->text = pathOf(at);
  return at.exists ? 0 : 2;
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

int removeName(const AnyName& name) {
  Located at;
  if (int code = locate(name.text, false, &at))
    return code;
  return !at.exists                 ? 2
         : S_ISDIR(at.info.st_mode) ? 5
         : untilDone(
               [&] { return ::unlinkat(at.directory, entryOf(at), 0); }) == 0
             ? 0
             : atFailureCode(errno);
}

int renameOver(const AnyName& fromName, const AnyName& toName) {
  Located from, to;
  if (int code = locate(fromName.text, false, &from))
    return code;
  if (int code = locate(toName.text, false, &to))
    return code;
  if (releasingWhatIsAt(to, [&] {
        return ::renameat(from.directory, entryOf(from), to.directory,
                          entryOf(to));
      }) == 0)
    return 0;
  return errno == EXDEV ? 17 : atFailureCode(errno);
}

int linkFile(FileHandle file, const HostPath& newName) {
  Located at;
  if (int code = locate(newName.text, false, &at))
    return code;
  // By the descriptor itself where the run may (root), else through the
  // system's own name of the open file, which no one else can change.
  int fd = fdOf(file);
  std::string opened = "/proc/self/fd/" + std::to_string(fd);
  int code = 0;
  if (untilDone([&] {
        return ::linkat(fd, "", at.directory, entryOf(at), AT_EMPTY_PATH);
      }) != 0 &&
      untilDone([&] {
        return ::linkat(AT_FDCWD, opened.c_str(), at.directory, entryOf(at),
                        AT_SYMLINK_FOLLOW);
      }) != 0)
    code = errno == EEXIST ? 80 : atFailureCode(errno);
  return code;
}

bool renameNeedsTargetReleased() {
  return false;
}

int freeSpaceFor(const AnyName& name, std::uint64_t* bytes) {
  struct statvfs space;
  if (int code = spaceBeside(name, &space))
    return code;
  // Root may use some of the blocks kept back for it, but how many the
  // system does not tell (ext4 keeps a part even from root): they are not
  // counted for anyone.
  *bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  return 0;
}

std::uint64_t roomComingBack(const AnyName& name, std::uint64_t freed) {
  struct statvfs space;
  if (spaceBeside(name, &space) != 0)
    return 0;
  // With room left the reserve is whole, and every freed block is room. With
  // none left but free blocks, those are the reserve's, and how far it falls
  // short of whole is not told. With no free block at all the file system
  // keeps no reserve in view, as tmpfs keeps none.
  bool reserveWhole = space.f_bavail > 0 || space.f_bfree == 0;
  return reserveWhole ? freed : 0;
}

int syncDirectoryOf(const std::string& dosName) {
  Located at;
  if (int code = locate(dosName, true, &at))
    return code;
  int fd = untilDone([&] {
    return ::openat(at.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
  int code = fd < 0 ? codeFromErrno(errno) : syncFile(FileHandle{fd});
  if (fd >= 0)
    ::close(fd);
  return code;
}

}  // namespace host

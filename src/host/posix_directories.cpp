// The POSIX host's private directories, where a cleaned file is made ready
// for a log's place, and the two renames that put it there in one step.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix_attributes.h"
#include "host/posix_errors.h"
#include "host/posix_names.h"
#include "host/posix_release.h"

namespace host {
namespace {

// What the directory inherited from its parent's default list (its own
// list, and the default it would hand on to the files made in it) goes
// before anything is put in it; the umask may have taken the owner's own
// access away. A file system without permissions gives every directory
// those of its mount.
int makeOwnersOnly(int fd) {
  if (int code = removeInheritedAccessLists(fd))
    return code;
  struct stat info;
  if (::fstat(fd, &info) != 0)
    return codeFromErrno(errno);
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0 &&
      !holdsNoModes(errno))
    return codeFromErrno(errno);
  return 0;
}

#ifdef RENAME_EXCHANGE
int renameFlagged(const std::string& fromName, const std::string& toName,
                  unsigned flags) {
  std::string from, to;
  if (int code = resolveDosName(fromName, &from))
    return code;
  if (int code = resolveDosName(toName, &to))
    return code;
  if (untilDone([&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
      }) == 0)
    return 0;
  int error = errno;
  switch (error) {
    case EINVAL:
    case ENOSYS:
      return 1;  // not offered by this system or this file system
    case EEXIST:
      return 80;
    case EXDEV:
      return 17;
    default:
      return openFailureCode(error, from);
  }
}
#endif

}  // namespace

int makePrivateDirectory(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (untilDone([&] { return ::mkdir(path.c_str(), 0700); }) != 0)
    return errno == EEXIST ? 80 : openFailureCode(errno, path);
  int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int code = fd < 0 ? codeFromErrno(errno) : makeOwnersOnly(fd);
  if (fd >= 0)
    ::close(fd);
  if (code != 0)
    ::rmdir(path.c_str());
  return code;
}

int inspectPrivateDirectory(const std::string& dosName, bool* isPrivate) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  *isPrivate = S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
               (info.st_mode & 07777) == 0700;
  return 0;
}

int removeDirectory(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (untilDone([&] { return ::rmdir(path.c_str()); }) == 0)
    return 0;
  return errno == ENOTEMPTY || errno == EEXIST ? 5
                                               : openFailureCode(errno, path);
}

int namesStartingWith(const std::string& directoryName,
                      const std::string& prefix,
                      std::vector<std::string>* names) {
  std::string path;
  if (int code = resolveDosName(directoryName, &path))
    return code;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr)
    return openFailureCode(errno, path);
  names->clear();
  // readdir tells its end from a failure only by errno.
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.starts_with(prefix))
      names->push_back(name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  return error == 0 ? 0 : codeFromErrno(error);
}

int exchangeNames(const std::string& oneName, const std::string& otherName) {
#ifdef RENAME_EXCHANGE
  return renameFlagged(oneName, otherName, RENAME_EXCHANGE);
#else
  return 1;
#endif
}

int renameWithoutReplacing(const std::string& fromName,
                           const std::string& toName) {
#ifdef RENAME_NOREPLACE
  return renameFlagged(fromName, toName, RENAME_NOREPLACE);
#else
  return 1;
#endif
}

int removeReplacedName(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  // Held open across the removal, the file is freed by its close, which
  // then need not hold the run up.
  int old =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (untilDone([&] { return ::unlink(path.c_str()); }) == 0) {
    if (old >= 0)
      releaseInBackground(old);
    return 0;
  }
  int error = errno;
  if (old >= 0)
    ::close(old);
  return openFailureCode(error, path);
}

}  // namespace host

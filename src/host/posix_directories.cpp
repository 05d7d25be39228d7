// The POSIX host's private directories, where a cleaned file is made ready
// for a log's place, and the two renames that put it there in one step.
// Every call is made in the directories the walk pinned (host/posix_way.h).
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
#include "host/posix_release.h"
#include "host/posix_way.h"

namespace host {
namespace {

bool isPrivateDirectory(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 07777) == 0700;
}

// The directory just made at the located name, opened twice: to change its
// lists and mode, and to be kept for the names in it.
int pinMadeDirectory(const std::string& dosName, const Located& at) {
  int fd = ::openat(at.directory, entryOf(at),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return codeFromErrno(errno);
  int code = makeOwnersOnly(fd, 0700);
  int pinned = -1;
  if (code == 0) {
    pinned = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pinned < 0)
      code = codeFromErrno(errno);
  }
  ::close(fd);
  if (code == 0)
    keepOpenedDirectory(dosName, pinned);
  return code;
}

int renameFlagged(const std::string& fromName, const std::string& toName,
                  unsigned flags) {
  Located from, to;
  if (int code = locate(fromName, false, &from))
    return code;
  if (int code = locate(toName, false, &to))
    return code;
  int result = untilDone([&] {
    return ::renameat2(from.directory, entryOf(from), to.directory, entryOf(to),
                       flags);
  });
  if (result == 0)
    return 0;
  switch (errno) {
    case EINVAL:
    case ENOSYS:
      return 1;  // not offered by this system or this file system
    case EEXIST:
      return 80;
    case EXDEV:
      return 17;
    default:
      return codeFromErrno(errno);
  }
}

}  // namespace

int makePrivateDirectory(const HostPath& path) {
  Located at;
  if (int code = locate(path.text, false, &at))
    return code;
  int code = 0;
  if (untilDone([&] { return ::mkdirat(at.directory, entryOf(at), 0700); }) !=
      0)
    // A directory takes a block of its disk: none left is a full disk.
    code = errno == EEXIST ? 80 : writeCodeFromErrno(errno);
  if (code == 0 && (code = pinMadeDirectory(path.text, at)) != 0)
    ::unlinkat(at.directory, entryOf(at), AT_REMOVEDIR);
  return code;
}

// A private directory that a stopped run left is kept open as it is found,
// so that what the run then looks at and removes in it is in that very
// directory, whatever another puts at its name meanwhile.
int inspectPrivateDirectory(const HostPath& path, bool* isPrivate) {
  Located at;
  if (int code = locate(path.text, false, &at))
    return code;
  bool exists = at.exists;
  *isPrivate = exists && isPrivateDirectory(at.info);
  int code = 0;
  if (*isPrivate) {
    int pinned = ::openat(at.directory, entryOf(at),
                          O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (pinned < 0 || ::fstat(pinned, &info) != 0)
      code = codeFromErrno(errno);
    else if (!isPrivateDirectory(info) || info.st_ino != at.info.st_ino)
      *isPrivate = false;  // another put something else there meanwhile
    if (pinned >= 0 && (code != 0 || !*isPrivate))
      ::close(pinned);
    else if (pinned >= 0)
      keepOpenedDirectory(path.text, pinned);
  }
  return code != 0 ? code : exists ? 0 : 2;
}

// Removes the name only where it still holds the directory the run keeps
// open there: one that another moved away and replaced is no longer the
// run's to remove.
int removeDirectory(const HostPath& path) {
  Located at;
  if (int code = locate(path.text, false, &at))
    return code;
  int kept;
  struct stat info;
  bool replaced =
      at.exists && openedDirectoryAt(path.text, &kept) == 0 &&
      ::fstat(kept, &info) == 0 &&
      (info.st_ino != at.info.st_ino || info.st_dev != at.info.st_dev);
  int result = replaced ? 0 : untilDone([&] {
    return ::unlinkat(at.directory, entryOf(at), AT_REMOVEDIR);
  });
  int error = errno;
  if (result == 0) {
    forgetOpenedDirectory(path.text);
    return 0;
  }
  return error == ENOTEMPTY || error == EEXIST ? 5 : codeFromErrno(error);
}

int namesStartingWith(const HostPath& directoryName, const std::string& prefix,
                      std::vector<std::string>* names) {
  // The directory as the run keeps it open: its name without a last
  // separator.
  std::string given = directoryName.text;
  while (given.size() > 1 && (given.ends_with('/') || given.ends_with('\\')))
    given.pop_back();
  if (given == ".")
    given.clear();
  int directory;
  if (int code = openedDirectoryAt(given, &directory))
    return code;
  int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return codeFromErrno(errno);
  names->clear();
  return eachEntry(fd, [&](const char* entry) {
    if (std::string_view(entry).starts_with(prefix))
      names->push_back(entry);
  });
}

int exchangeNames(const HostPath& oneName, const HostPath& otherName) {
  return renameFlagged(oneName.text, otherName.text, RENAME_EXCHANGE);
}

int renameWithoutReplacing(const HostPath& fromName, const HostPath& toName) {
  return renameFlagged(fromName.text, toName.text, RENAME_NOREPLACE);
}

int removeReplacedName(const HostPath& path) {
  Located at;
  if (int code = locate(path.text, false, &at))
    return code;
  return releasingWhatIsAt(
             at, [&] { return ::unlinkat(at.directory, entryOf(at), 0); }) == 0
             ? 0
             : codeFromErrno(errno);
}

}  // namespace host

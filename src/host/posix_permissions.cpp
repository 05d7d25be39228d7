// What this process may do with a file, found without trying it: what a dry
// run foresees of the real run's refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/host.h"
#include "host/posix_errors.h"
#include "host/posix_flags.h"
#include "host/posix_names.h"

namespace host {
namespace {

// Whether a file may be created at the host path: 0 when its directory may
// be written and searched, else the code the creation would meet.
int checkMayCreateAt(const std::string& path) {
  std::string directory = parentOf(path);
  // A directory removed under the process, its working directory most
  // likely, takes no new file whatever its permissions say.
  struct stat info;
  if (::stat(directory.c_str(), &info) == 0 && info.st_nlink == 0)
    return 2;
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return openFailureCode(errno, path);
  return refusalByFlagsAt(directory, FlagRefusal::addingName);
}

// Whether the name at the host path may be removed or replaced, as far as
// the flags of its directory and of what is there tell.
int checkFlagsLetNameGo(const std::string& path) {
  if (int code = refusalByFlagsAt(parentOf(path), FlagRefusal::changingNames))
    return code;
  return refusalByFlagsAt(path, FlagRefusal::writing);
}

}  // namespace

int checkMayCreate(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (int code = checkMayCreateAt(path))
    return code;
  // The run's own file is removed or moved on at the end: a directory that
  // keeps every name it takes would keep it.
  return refusalByFlagsAt(parentOf(path), FlagRefusal::changingNames);
}

int checkMayRemove(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (int code = checkMayCreateAt(path))
    return code;
  if (int code = checkFlagsLetNameGo(path))
    return code;
  // In a directory with the sticky bit only root, the owner of the file and
  // the owner of the directory may.
  struct stat file, directory;
  if (::lstat(path.c_str(), &file) != 0 ||
      ::stat(parentOf(path).c_str(), &directory) != 0)
    return openFailureCode(errno, path);
  uid_t user = ::geteuid();
  bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return sticky && user != 0 && file.st_uid != user && directory.st_uid != user
             ? 5
             : 0;
}

std::uint64_t roomComingBack(const std::string& dosName, std::uint64_t freed) {
  std::string path;
  struct statvfs space;
  if (resolveDosName(dosName, &path) != 0 ||
      ::statvfs(parentOf(path).c_str(), &space) != 0)
    return 0;
  // With room left the reserve is whole, and every freed block is room. With
  // none left but free blocks, those are the reserve's, and how far it falls
  // short of whole is not told. With no free block at all the file system
  // keeps no reserve in view, as tmpfs keeps none.
  bool reserveWhole = space.f_bavail > 0 || space.f_bfree == 0;
  return reserveWhole ? freed : 0;
}

int checkMayReplace(const std::string& dosName) {
  // An open file never keeps a rename from replacing its name; the flags of
  // the name's directory, or of the file there, may.
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  return checkFlagsLetNameGo(path);
}

// Root may give any owner and group; the owner only a group among its own.
int checkMayCopyAttributes(FileHandle file) {
  struct stat info;
  if (::fstat(static_cast<int>(file.value), &info) != 0)
    return codeFromErrno(errno);
  if (::geteuid() == 0)
    return 0;
  if (info.st_uid != ::geteuid())
    return 5;
  if (info.st_gid == ::getegid())
    return 0;
  std::vector<gid_t> groups(
      static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return std::ranges::find(groups, info.st_gid) != groups.end() ? 0 : 5;
}

}  // namespace host

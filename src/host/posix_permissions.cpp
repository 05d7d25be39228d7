// What this process may do with a file, found without trying it: what a dry
// run foresees of the real run's refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/host.h"
#include "host/posix_errors.h"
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
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return 0;
  return openFailureCode(errno, path);
}

}  // namespace

int checkMayCreate(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  return checkMayCreateAt(path);
}

int checkMayRemove(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (int code = checkMayCreateAt(path))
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

int checkMayReplace(const std::string&) {
  // An open file never keeps a rename from replacing its name.
  return 0;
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

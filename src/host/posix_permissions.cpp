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
#include "host/posix_flags.h"
#include "host/posix_way.h"

namespace host {
namespace {

// Whether a file may be created in the located name's directory: 0 when it
// may be written and searched, else the code the creation would meet.
int checkMayCreateAt(const Located& at) {
  // A directory removed under the process, its working directory most
  // likely, takes no new file whatever its permissions say.
  struct stat info;
  if (::fstatat(at.directory, ".", &info, 0) == 0 && info.st_nlink == 0)
    return 2;
  if (::faccessat(at.directory, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return codeFromErrno(errno);
  return refusalByFlagsIn(at.directory, ".", FlagRefusal::addingName);
}

// Whether the located name may be removed or replaced, as far as the flags
// of its directory and of what is there tell.
int checkFlagsLetNameGo(const Located& at) {
  if (int code =
          refusalByFlagsIn(at.directory, ".", FlagRefusal::changingNames))
    return code;
  return at.exists
             ? refusalByFlagsIn(at.directory, entryOf(at), FlagRefusal::writing)
             : 0;
}

// The located name of `dosName`, a link not followed, given to `check`.
template <typename Check>
int checkLocated(const std::string& dosName, Check check) {
  Located at;
  if (int code = locate(dosName, false, &at))
    return code;
  return check(at);
}

}  // namespace

int checkMayCreate(const AnyName& name) {
  return checkLocated(name.text, [](const Located& at) {
    if (int code = checkMayCreateAt(at))
      return code;
    // The run's own file is removed or moved on at the end: a directory
    // that keeps every name it takes would keep it.
    return refusalByFlagsIn(at.directory, ".", FlagRefusal::changingNames);
  });
}

int checkMayRemove(const AnyName& name) {
  return checkLocated(name.text, [](const Located& at) {
    if (int code = checkMayCreateAt(at))
      return code;
    if (!at.exists)
      return 2;
    if (int code = checkFlagsLetNameGo(at))
      return code;
    // In a directory with the sticky bit only root, the owner of the file
    // and the owner of the directory may.
    struct stat directory;
    if (::fstatat(at.directory, ".", &directory, 0) != 0)
      return codeFromErrno(errno);
    uid_t user = ::geteuid();
    bool sticky = (directory.st_mode & S_ISVTX) != 0;
    return sticky && user != 0 && at.info.st_uid != user &&
                   directory.st_uid != user
               ? 5
               : 0;
  });
}

int checkMayReplace(const HostPath& path) {
  // An open file never keeps a rename from replacing its name; the flags of
  // the name's directory, or of the file there, may.
  return checkLocated(path.text, checkFlagsLetNameGo);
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

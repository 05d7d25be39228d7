// The account a run acts as. Root that cleans a tree another account owns
// takes that account's rights, as a user's cron job or a rotation that runs
// as the files' owner does: whatever names in the tree lead to, the run can
// then write, empty, replace or show only what that account could itself.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host.h"
#include "host/posix_errors.h"
#include "host/posix_names.h"

namespace host {
namespace {

// The owner and group of the link at the name when it is one, else of the
// open file.
int ownerOf(const std::string& dosName, int fd, struct stat* owner) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  if (::lstat(path.c_str(), owner) != 0 || !S_ISLNK(owner->st_mode)) {
    if (::fstat(fd, owner) != 0)
      return codeFromErrno(errno);
  }
  return 0;
}

// The account's own group and groups where the system knows the account,
// else the file's group alone.
int takeGroupsOf(const struct stat& owner, gid_t* group) {
  errno = 0;
  const struct passwd* entry = ::getpwuid(owner.st_uid);
  if (entry == nullptr) {
    *group = owner.st_gid;
    return ::setgroups(1, group) == 0 ? 0 : codeFromErrno(errno);
  }
  *group = entry->pw_gid;
  return ::initgroups(entry->pw_name, *group) == 0 ? 0 : codeFromErrno(errno);
}

}  // namespace

int actAsOwnerOf(const std::string& dosName, FileHandle file) {
  if (::geteuid() != 0)
    return 0;
  struct stat owner;
  if (int code = ownerOf(dosName, static_cast<int>(file.value), &owner))
    return code;
  if (owner.st_uid == 0)
    return 0;
  gid_t group;
  if (int code = takeGroupsOf(owner, &group))
    return code;
  if (::setresgid(group, group, group) != 0 ||
      ::setresuid(owner.st_uid, owner.st_uid, owner.st_uid) != 0)
    return codeFromErrno(errno);
  // Root's rights must be gone for good, not merely set aside.
  return ::setuid(0) == 0 ? 5 : 0;
}

}  // namespace host

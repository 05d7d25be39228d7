// What a file replacing another must carry on POSIX hosts: the owner, the
// group and the permissions, the access lists and the user's own extended
// attributes.
#include "host/posix_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix_errors.h"

namespace host {
namespace {

bool unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of the file's extended attributes, or the error number of why
// they cannot be listed. A file system without them lists none.
int attributeNames(int fd, std::vector<std::string>* names) {
  names->clear();
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
      return unsupported(errno) ? 0 : errno;
    std::string list(static_cast<std::size_t>(size), '\0');
    ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE)
      continue;  // one was added meanwhile
    if (got < 0)
      return errno;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::string name(list.c_str() + at);
      at += name.size() + 1;
      if (!name.starts_with("security."))
        names->push_back(name);
    }
    return 0;
  }
}

int valueOf(int fd, const std::string& name, std::string* value) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0)
      return errno;
    value->assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = ::fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE)
      return errno;
  }
}

int codeOfSetting(int error) {
  return unsupported(error) ? 5 : codeFromErrno(error);
}

// Makes the extended attributes of `to` those of `from`: each of `from`'s is
// set on `to`, and each that only `to` has is removed. The security labels
// are left to the system, which gives every new file its own. 5 when the
// file system of `to` holds none, or the run may not set one.
int copyExtendedAttributes(int from, int to) {
  std::vector<std::string> wanted, present;
  int error = attributeNames(from, &wanted);
  if (error == 0)
    error = attributeNames(to, &present);
  if (error != 0)
    return codeFromErrno(error);
  for (const std::string& name : present) {
    bool keep = std::ranges::find(wanted, name) != wanted.end();
    if (!keep && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
      return codeOfSetting(errno);
  }
  std::string value;
  for (const std::string& name : wanted) {
    if (int failure = valueOf(from, name, &value)) {
      if (failure == ENODATA)
        continue;  // removed meanwhile
      return codeFromErrno(failure);
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return codeOfSetting(errno);
  }
  return 0;
}

}  // namespace

int makeOwnersOnly(int fd, mode_t mode) {
  for (const char* list :
       {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::fremovexattr(fd, list) != 0 && errno != ENODATA &&
        !unsupported(errno))
      return codeFromErrno(errno);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0)
    return codeFromErrno(errno);
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 &&
      !holdsNoModes(errno))
    return codeFromErrno(errno);
  return 0;
}

// The owner and group first, then the extended attributes with the access
// list, and the permissions last: a mode set before the list would widen
// its mask, and so the rights of every user it names, for a moment. Where
// the copy's file system holds no permissions (FAT), the copy already
// showing the source's is enough.
int copyAttributes(FileHandle fromFile, FileHandle toFile) {
  int from = static_cast<int>(fromFile.value);
  int to = static_cast<int>(toFile.value);
  struct stat source, target;
  if (::fstat(from, &source) != 0 || ::fstat(to, &target) != 0)
    return codeFromErrno(errno);
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      untilDone([&] { return ::fchown(to, source.st_uid, source.st_gid); }) !=
          0)
    return codeFromErrno(errno);
  if (int code = copyExtendedAttributes(from, to))
    return code;
  if (untilDone([&] { return ::fchmod(to, source.st_mode & 07777); }) != 0 &&
      !(holdsNoModes(errno) &&
        (target.st_mode & 07777) == (source.st_mode & 07777)))
    return codeFromErrno(errno);
  return 0;
}

}  // namespace host

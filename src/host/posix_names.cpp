// The POSIX host's side of finding a file by its DOS name (host/dos_names.h
// has the rules): whether a name exists, and the listing of a directory.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/dos_names.h"
#include "host/posix_errors.h"

namespace host {

bool nameExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

int listDirectory(const std::string& directory, EntryMatch* match) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr)
    return codeFromErrno(errno);
  // readdir tells its end from a failure only by errno.
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    offerEntry(match, entry->d_name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  return error == 0 ? 0 : codeFromErrno(error);
}

}  // namespace host

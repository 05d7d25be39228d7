// The POSIX host's side of finding a file by its DOS name (host/dos_names.h
// has the rules): whether a name exists, and the listing of a directory.
#include <fcntl.h>
#include <sys/stat.h>

#include "host/dos_names.h"
#include "host/posix_way.h"

namespace host {

bool nameExists(const std::string& path) {
  // By lstat, a link whose target is gone still counts as a name.
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

int listDirectory(const std::string& directory, EntryMatch* match) {
  int fd = ::open(directory.c_str(),
                  O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return codeFromErrno(errno);
  return eachEntry(fd, [&](const char* entry) { offerEntry(match, entry); });
}

}  // namespace host

// The directories the POSIX host keeps open for the run, found again by
// the path they were asked for by: every later call in them is made
// through the very directory the run examined.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix_way.h"

namespace host {
namespace {

struct OpenedDirectory {
  std::string given;  // the directory part of the name as built
  int fd;
};

std::vector<OpenedDirectory> openedDirectories;
// A run that cleans both logs at once looks them up from two threads.
std::mutex openedDirectoriesInUse;

}  // namespace

// The working directory needs no descriptor of its own: the process holds
// it already, whatever its path leads to later.
int openedDirectoryAt(std::string_view given, int* fd) {
  if (given.empty()) {
    *fd = AT_FDCWD;
    return 0;
  }
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  for (const OpenedDirectory& opened : openedDirectories) {
    if (opened.given == given) {
      *fd = opened.fd;
      return 0;
    }
  }
  Located directory;
  int code = walkPath(std::string(given) + "/.", true, nullptr, &directory);
  if (code != 0)
    return code;
  openedDirectories.push_back({std::string(given), directory.directory});
  *fd = directory.directory;
  return 0;
}

void keepOpenedDirectory(const std::string& given, int fd) {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  for (const OpenedDirectory& opened : openedDirectories) {
    if (opened.given == given) {
      ::close(fd);
      return;
    }
  }
  openedDirectories.push_back({given, fd});
}

void forgetOpenedDirectory(const std::string& given) {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  for (auto opened = openedDirectories.begin();
       opened != openedDirectories.end(); ++opened) {
    if (opened->given == given) {
      ::close(opened->fd);
      openedDirectories.erase(opened);
      return;
    }
  }
}

void forgetOpenedDirectories() {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  for (const OpenedDirectory& opened : openedDirectories)
    ::close(opened.fd);
  openedDirectories.clear();
}

}  // namespace host

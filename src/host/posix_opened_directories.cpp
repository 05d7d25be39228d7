// The directories the POSIX host keeps open for the run, found again by
// the path they were asked for by: every later call in them is made
// through the very directory the run examined.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

auto openedAt(std::string_view given) {
  return std::ranges::find(openedDirectories, given, &OpenedDirectory::given);
}

}  // namespace

// The working directory needs no descriptor of its own: the process holds
// it already, whatever its path leads to later.
int openedDirectoryAt(std::string_view given, int* fd) {
  if (given.empty()) {
    *fd = AT_FDCWD;
    return 0;
  }
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  if (auto opened = openedAt(given); opened != openedDirectories.end()) {
    *fd = opened->fd;
    return 0;
  }
  Located directory;
  int code = walkPath(std::string(given) + "/.", true, nullptr, &directory);
  if (code != 0)
    return code;
  openedDirectories.push_back({std::string(given), directory.directory});
  *fd = directory.directory;
  directory.ownsDirectory = false;
  return 0;
}

void keepOpenedDirectory(const std::string& given, int fd) {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  if (openedAt(given) != openedDirectories.end())
    ::close(fd);
  else
    openedDirectories.push_back({given, fd});
}

void forgetOpenedDirectory(const std::string& given) {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  auto opened = openedAt(given);
  if (opened == openedDirectories.end())
    return;
  ::close(opened->fd);
  openedDirectories.erase(opened);
}

void forgetOpenedDirectories() {
  std::lock_guard<std::mutex> inUse(openedDirectoriesInUse);
  for (const OpenedDirectory& opened : openedDirectories)
    ::close(opened.fd);
  openedDirectories.clear();
}

}  // namespace host

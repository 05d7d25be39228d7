// The POSIX host's walk to a name: each directory pinned by a descriptor of
// its own as it is reached, each link read and its target walked the same
// way, never followed by the system, so that what is examined is what the
// run then works in.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/posix_errors.h"

namespace host {

// Gives each entry's name of the directory open as `fd` to `offer`, and
// closes it: 0, or the code of why it could not be read to its end.
template <typename Offer>
int eachEntry(int fd, Offer offer) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    int error = errno;
    ::close(fd);
    return codeFromErrno(error);
  }
  // readdir tells its end from a failure only by errno.
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    offer(entry->d_name);
    errno = 0;
  }
  int error = errno;
  ::closedir(listing);
  return error == 0 ? 0 : codeFromErrno(error);
}

// Where a walk ends: the pinned directory (opened with O_PATH, or the
// working directory as AT_FDCWD) that holds the name, and the name's own
// entry there (matched as dos_names.h says). The directory is closed with
// it, unless it is one of those kept open.
struct Located {
  Located() = default;
  Located(const Located&) = delete;
  ~Located();
  int directory = -1;
  std::string name;
  bool exists = false;
  struct stat info = {};      // of the entry itself, a link not followed
  bool ownsDirectory = true;  // else one of the directories kept open
  // The entry's name as given, where it matched exactly: so that a name of
  // the run's own needs no memory to be removed after a failure.
  const char* given = nullptr;
};

// The entry's name, for the calls made in its directory.
inline const char* entryOf(const Located& at) {
  return at.given != nullptr ? at.given : at.name.c_str();
}

// Where the DOS name leads, by the directories the run works in: each is
// walked once, the first time a name in it is asked for, and kept open for
// the run, so that every later call is made relative to the very directory
// examined. Only the last part is matched at each call; a link there is
// walked only with `followLast`.
int locate(const std::string& dosName, bool followLast, Located* at);

// Keeps the directory the run just made and opened as `fd` (O_PATH) for the
// names in it: from then on they are found through that very directory,
// whatever is later put at its name. forgetOpenedDirectory closes it, for a
// directory the run removes.
void keepOpenedDirectory(const std::string& given, int fd);
void forgetOpenedDirectory(const std::string& given);

// The directory at the host path `given` ("" for the working directory) as
// the run keeps it open, walked the first time it is asked for.
int openedDirectoryAt(std::string_view given, int* fd);

// Closes the directories kept: after the run takes an account's rights,
// every name is walked again with those.
void forgetOpenedDirectories();

// The host path of a located name, for a caller that must name it again.
std::string pathOf(const Located& at);

// Walks the host path. A link at the last part is followed only with
// `followLast`. With `way`, notes what the way tells of who may change it.
// DOS codes: 3 for a directory on the way that is missing or is none, or
// for too many links; the system's codes of the calls.
int walkPath(const std::string& path, bool followLast, WayOfName* way,
             Located* at);

}  // namespace host

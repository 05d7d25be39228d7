// The POSIX host's walk to a name: each directory pinned by a descriptor of
// its own as it is reached, each link read and its target walked the same
// way, never followed by the system, so that what is examined is what the
// run then works in.
#pragma once

#include <sys/stat.h>

#include <string>

#include "host/host.h"

namespace host {

// Where a walk ends: the pinned directory (opened with O_PATH) that holds
// the name, and the name's own entry there (matched as dos_names.h says).
struct Located {
  int directory = -1;
  std::string name;
  bool exists = false;
  struct stat info = {};  // of the entry itself, a link not followed
};

// Walks the host path. A link at the last part is followed only with
// `followLast`. With `way`, notes what the way tells of who may change it.
// DOS codes: 3 for a directory on the way that is missing or is none, or
// for too many links; the system's codes of the calls.
int walkPath(const std::string& path, bool followLast, WayOfName* way,
             Located* at);

}  // namespace host

// What this process may do with a file, found without trying it: what a dry
// run foresees of the real run's refusals. Paths are host paths.
#pragma once

#include <string>

namespace host {

// Whether a file may be created at `path`: 0 when its directory may be
// written and searched, else the code the creation would meet.
int checkMayCreateAt(const std::string& path);

// Whether what is at `path` may be removed, once its directory may be
// written: in a directory with the sticky bit only root, the owner of the
// file and the owner of the directory may (0, or 5).
int checkMayRemoveAt(const std::string& path);

// Whether a new file may be given the owner and group of `fd`: 0 for root,
// and for the owner when the file's group is among its own; else 5.
int checkMayGiveOwnerAndGroupOf(int fd);

}  // namespace host

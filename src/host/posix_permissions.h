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

}  // namespace host

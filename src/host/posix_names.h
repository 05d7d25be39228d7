// The POSIX host's side of finding a file by its DOS name (host/dos_names.h
// has the rules): its listing of a directory, and the codes of calls on a
// name.
#pragma once

#include <string>

#include "host/dos_names.h"

namespace host {

// The code for a call on `path` that failed with `error`: ENOENT is 2 when
// the directory of the path exists (the file itself is missing), else 3.
int openFailureCode(int error, const std::string& path);

}  // namespace host

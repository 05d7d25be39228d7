// How the POSIX host finds a DOS name: '\\' separates directories, a drive
// letter X: stands for the directory in $QUORVEX_DRIVE_X (a drive without
// one cannot be found: 3), a name that begins with '\\' starts at the root,
// and each part of a name is taken as it stands when it exists, else as the
// entry of its directory that equals it with a to z and A to Z taken as one
// (the smallest in byte order when several do). A part that matches nothing
// stays as built, so that a file to be created gets that name.
#pragma once

#include <string>

namespace host {

// The host path of `dosName`, or the code of why it cannot be had: 3 for an
// unmapped drive, 2 for an empty name, the listing's code when a directory
// on the way cannot be read (a directory that is missing or may not be
// listed gives no match, and the name as built then meets the file system's
// own answer).
int resolveDosName(const std::string& dosName, std::string* path);

// The directory of a host path: "." for a bare name, "/" at the root.
std::string parentOf(const std::string& path);

// The path of the file itself, through every link, or "" with its code.
std::string realPathOf(const std::string& path, int* code);

// The code for a call on `path` that failed with `error`: ENOENT is 2 when
// the directory of the path exists (the file itself is missing), else 3.
int openFailureCode(int error, const std::string& path);

}  // namespace host

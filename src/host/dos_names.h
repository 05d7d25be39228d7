// How a host that names files by paths ('/' between directories) finds a DOS
// name: '\\' separates directories, a drive letter X: stands for the
// directory in the environment's QUORVEX_DRIVE_X (a drive without one cannot
// be found: 3), a name that begins with '\\' starts at the root, and each
// part of a name is taken as it stands when it exists, else as the entry of
// its directory that equals it with a to z and A to Z taken as one (the
// smallest in byte order when several do). A part that matches nothing stays
// as built, so that a file to be created gets that name.
//
// The rules are the same on every such host, so they are written once here;
// a host gives them the two questions of its file system below. The POSIX
// host and the test's host in memory both link this file.
#pragma once

#include <string>

namespace host {

// The host path of `dosName`, or the code of why it cannot be had: 3 for an
// unmapped drive, 2 for an empty name, the listing's code when a directory
// on the way cannot be read (a directory that is missing, is none or may not
// be listed gives no match, and the name as built then meets the file
// system's own answer).
int resolveDosName(const std::string& dosName, std::string* path);

// The host path of `dosName` with its drive and separators taken as above,
// each part as it stands; the codes as for resolveDosName before any
// directory is read.
int hostPathAsBuilt(const std::string& dosName, std::string* path);

// --- What each host gives the resolver ---------------------------------------

// The entry of a directory that a part of a name is matched with.
struct EntryMatch {
  std::string part;
  std::string entry;  // the smallest that equals `part` without regard to case
  bool found = false;
};

// Weighs one entry of the directory being listed for `match`.
void offerEntry(EntryMatch* match, const char* entry);

// Whether something is at the host path, a link included (never followed).
bool nameExists(const std::string& path);

// Offers every entry of `directory` ("." for the working directory) to
// `match`. 0 once all were; 2 or 3 when the directory is missing or is none,
// 5 when it may not be read, and any other code when reading it failed.
int listDirectory(const std::string& directory, EntryMatch* match);

}  // namespace host

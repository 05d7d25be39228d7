// The POSIX host's access lists, as the files and directories the run
// creates need them.
#pragma once

namespace host {

// Removes the access lists that the open file or directory `fd` inherited
// from its directory's default list (the directory's own default too), so
// that no one named there can reach it once a mode is set. 0 where the file
// system holds none.
int removeInheritedAccessLists(int fd);

}  // namespace host

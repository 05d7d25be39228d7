// The POSIX host's access lists and modes, as the files and directories the
// run creates need them.
#pragma once

#include <sys/types.h>

namespace host {

// Makes the open file or directory `fd`, just created, its owner's alone
// with `mode`: the access lists it inherited from its directory's default
// list (a directory's own default too) go before the mode is set, so that no
// one named there can reach it, and the mode is set again where the umask
// took the owner's own access away. A file system without permissions, which
// gives every file those of its mount, keeps them.
int makeOwnersOnly(int fd, mode_t mode);

}  // namespace host

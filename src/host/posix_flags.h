// The flags that ext2 and the file systems after it (and some others) keep
// on a file besides its permissions, set with chattr: an append-only or
// immutable file may not be opened for writing, whoever asks, root too; a
// directory marked append-only takes new names but loses none, and one
// marked immutable neither takes nor loses any.
#pragma once

namespace host {

enum class FlagRefusal {
  writing,        // opening the file for writing
  addingName,     // creating a name in the directory
  changingNames,  // removing or replacing a name in the directory
};

// 5 when the flags of the open file `fd` refuse `what`, else 0; also 0
// where the file system keeps no such flags.
int refusalByFlags(int fd, FlagRefusal what);

// As refusalByFlags for the file or directory `name` in the open directory
// `directory` ("." for the directory itself), never following a link there.
int refusalByFlagsIn(int directory, const char* name, FlagRefusal what);

}  // namespace host

// How POSIX error numbers become the DOS-style codes of the program.
#pragma once

namespace host {

// The code for a failed open, read, rename or delete.
int codeFromErrno(int error);

// The code for a failed write, flush or close: a full disk or quota is a
// record that could not be stored whole.
int writeCodeFromErrno(int error);

}  // namespace host

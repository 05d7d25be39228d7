// What a file replacing another must carry on Windows: its attributes
// (archive, hidden, system, not indexed) and its security: owner, group and
// access list.
#pragma once

#include <windows.h>

#include <vector>

namespace host {

// A security descriptor that lets only the process's own user at the file,
// and takes nothing from the directory's access list: for a new file of the
// run's own. Empty when the process's user cannot be read.
std::vector<unsigned char> ownerOnlySecurity();

// Gives `to` the attributes and the security of `from`; the code of the
// first that cannot be given. 5 when `to` would grant anyone more than
// `from` did once it has them: a system that keeps access lists as a view
// of other rights (Wine's modes) may give more than it was asked to.
int copyAttributesAndSecurity(HANDLE from, HANDLE to);

}  // namespace host

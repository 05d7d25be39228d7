// What a file replacing another must carry on Windows (host::copyAttributes
// is defined with it): its attributes (archive, hidden, system, not indexed)
// and its security: owner, group and access list.
#pragma once

#include <windows.h>

#include <vector>

namespace host {

// A security descriptor that lets only the process's own user at the file,
// and takes nothing from the directory's access list: for a new file of the
// run's own. Empty when the process's user cannot be read.
std::vector<unsigned char> ownerOnlySecurity();

}  // namespace host

// What a file replacing another must carry on Windows: its attributes
// (archive, hidden, system, not indexed) and its security: owner, group and
// access list.
#pragma once

#include <windows.h>

namespace host {

// Gives `to` the attributes and the security of `from`; the code of the
// first that cannot be given.
int copyAttributesAndSecurity(HANDLE from, HANDLE to);

}  // namespace host

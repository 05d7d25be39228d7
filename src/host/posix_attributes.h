// What a file replacing another must carry on POSIX hosts: the owner, the
// group and the permissions, the access lists and the user's own extended
// attributes.
#pragma once

namespace host {

// Gives `to` the owner, group and permissions of `from`, then its extended
// attributes: each of `from`'s is set on `to`, and each that only `to` has
// is removed (the security labels are left to the system, which gives every
// new file its own). 5 when the run may not give one of them, or the file
// system of `to` holds no extended attributes.
int copyOwnerModeAndAttributes(int from, int to);

}  // namespace host

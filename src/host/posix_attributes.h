// What a file replacing another must carry on POSIX hosts: the owner, the
// group and the permissions, the access lists and the user's own extended
// attributes.
#pragma once

namespace host {

// Gives `to` the owner, group and permissions of `from`, then its extended
// attributes: each of `from`'s is set on `to`, and each that only `to` has
// is removed (the security labels are left to the system, which gives every
// new file its own). 5 when the run may not give one of them, or the file
// system of `to` holds no extended attributes. Where that file system holds
// no permissions (FAT), `to` already showing `from`'s is enough.
int copyOwnerModeAndAttributes(int from, int to);

// A file system that cannot hold owners and permissions (FAT) shows every
// file with those of its mount, and refuses to change them with one of
// these errors.
bool holdsNoModes(int error);

}  // namespace host

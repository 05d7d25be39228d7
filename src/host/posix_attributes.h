// Extended attributes of files on POSIX hosts: the access lists and the
// user's own attributes that a file replacing another must carry.
#pragma once

namespace host {

// Makes the extended attributes of `to` those of `from`: each of `from`'s is
// set on `to`, and each that only `to` has is removed. The security labels
// are left to the system, which gives every new file its own. 5 when the
// file system of `to` holds none, or the run may not set one.
int copyExtendedAttributes(int from, int to);

}  // namespace host

// What a file replacing another must carry on POSIX hosts (host::copyAttributes
// is defined with it): the owner, the group and the permissions, the access
// lists and the user's own extended attributes.
#pragma once

namespace host {

// A file system that cannot hold owners and permissions (FAT) shows every
// file with those of its mount, and refuses to change them with one of
// these errors.
bool holdsNoModes(int error);

}  // namespace host

// Giving back the space of a replaced log without waiting for it.
//
// When a rename puts a new log in place of the old one, the system frees
// the old file's blocks, and where the disk is told of every freed block
// (a file system mounted with discard) that takes tens of milliseconds for
// a large log. A descriptor kept on the old file moves that work to its
// close, which a thread of its own then makes while the run goes on.
#pragma once

namespace host {

// Closes `fd` on the releasing thread, after any earlier release.
void releaseInBackground(int fd);

// Waits until every release is done: before the process ends, and before a
// write that found the disk full is tried again. False when none was under
// way.
bool finishReleases();

}  // namespace host

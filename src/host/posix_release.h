// Giving back the space of a replaced log without waiting for it.
//
// When a rename puts a new log in place of the old one, the system frees
// the old file's blocks, and where the disk is told of every freed block
// (a file system mounted with discard) that takes tens of milliseconds for
// a large log. A descriptor kept on the old file moves that work to its
// close, which a thread of its own then makes while the run goes on.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix_errors.h"
#include "host/posix_way.h"

namespace host {

// Closes `fd` on the releasing thread, after any earlier release.
void releaseInBackground(int fd);

// Waits until every release is done: before the process ends, and before a
// write that found the disk full is tried again. False when none was under
// way.
bool finishReleases();

// Makes `change` to the located name (a rename over it, or its removal) with
// what is there held open across it, so that its file is freed by the close
// on the releasing thread; without it, the change frees the file itself. A
// link at the name is changed itself, and is not opened. The answer is
// change's, as untilDone gives it.
template <typename Change>
int releasingWhatIsAt(const Located& at, Change change) {
  int old = untilDone([&] {
    return ::openat(at.directory, entryOf(at),
                    O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  });
  int result = untilDone(change);
  int error = errno;
  if (old >= 0 && result == 0)
    releaseInBackground(old);
  else if (old >= 0)
    ::close(old);
  errno = error;
  return result;
}

}  // namespace host

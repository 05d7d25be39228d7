#include "host/posix_flags.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

#include "host/posix_errors.h"

namespace host {

#ifdef __linux__
int refusalByFlags(int fd, FlagRefusal what) {
  int flags = 0;
  // A file system without the flags answers the request with an error: it
  // has none to refuse anything with.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
    return 0;
  bool immutable = (flags & FS_IMMUTABLE_FL) != 0;
  bool appendOnly = (flags & FS_APPEND_FL) != 0;
  bool refused =
      what == FlagRefusal::addingName ? immutable : immutable || appendOnly;
  return refused ? notedCode(EPERM, 5) : 0;
}
#else
// Elsewhere the flags are not read, and a dry run does not foresee them:
// the real run still meets them, as the system's own refusal.
int refusalByFlags(int, FlagRefusal) {
  return 0;
}
#endif

int refusalByFlagsIn(int directory, const char* name, FlagRefusal what) {
  int fd =
      ::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return 0;  // what cannot be opened is answered by the call itself
  int code = refusalByFlags(fd, what);
  ::close(fd);
  return code;
}

}  // namespace host

#include "host/copy_through_program.h"

#include <algorithm>

namespace host {

int copyStartThroughProgram(FileHandle from, FileHandle to,
                            std::uint64_t length, std::uint64_t* copied) {
  // The buffer is not asked for: a stop's write-out may copy when memory is
  // gone. Each thread has its own, since both logs may be copied at once.
  thread_local char buffer[1 << 16];
  while (*copied < length) {
    std::size_t got;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof buffer, length - *copied));
    if (int code = readAt(from, *copied, buffer, wanted, &got))
      return code;
    if (got == 0)
      return 0;  // the source is shorter than it was
    std::size_t stored;
    int code = writeAt(to, *copied, buffer, got, &stored);
    *copied += stored;
    if (code != 0)
      return code;
  }
  return 0;
}

}  // namespace host

// Copying between two open files through a buffer of the program's own: for
// a host, or a file system, that cannot copy within the system.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace host {

// Copies from offset *copied of `from` to the same offset of `to`, until
// `length` bytes have arrived or the source ends; *copied grows as they do.
int copyStartThroughProgram(FileHandle from, FileHandle to,
                            std::uint64_t length, std::uint64_t* copied);

}  // namespace host

// The POSIX process's standard streams, its signals and the terminal
// settings the run changes: what host_posix.cpp answers host.h's process,
// console and break-key calls with.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace host {

// A data file opened while a standard descriptor is closed would take its
// number, and the console's text or the failure report would then be
// written into it. Each closed one gets /dev/null instead, lowest first, so
// that the descriptor open returns is the one that was closed; false when
// that cannot be done.
bool openNullOntoClosedStandardDescriptors();

void ignoreSignal(int signal);

// Writes the bytes to standard output or standard error (`fd` 1 or 2), all
// of them, unless the stream fails: console output never fails the run.
// Once a break was signalled, a reader that takes nothing for a moment is
// given up, so that it cannot hold the stop.
void writeStandardStream(int fd, const char* bytes, std::size_t size);

// The break handlers do not restart calls, so that a console write stuck on
// a full pipe gives way; every call on a file is made again instead, so that
// a break never becomes a failure of the file operation in progress.
template <typename Call>
int untilDone(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace host

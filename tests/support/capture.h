// Test helpers: a scratch directory, and what a piece of code writes to the
// standard streams.
#pragma once

#include <functional>
#include <string>

#include "fixture_bytes.h"

// Creates a fresh directory, enters it, and leaves and removes it at the end.
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  std::string path;
  std::string previous;
};

// Runs `body` with the stream `fd` (1 or 2) sent to a file; returns what
// was written.
std::string captureStream(int fd, const std::function<void()>& body);

/*
 * Points a descriptor at a temporary file while a callback runs, and gives tests a throwaway
 * working directory.
 */
#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDirectory::ScratchDirectory() {
  previous = std::filesystem::current_path();
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
  path = ::mkdtemp(pattern.data());
  std::filesystem::current_path(path);
}

ScratchDirectory::~ScratchDirectory() {
  // Leave first, so the process is not left in a removed directory.
  std::filesystem::current_path(previous);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string captureStream(int fd, const std::function<void()>& body) {
  char name[] = "/tmp/quorvex-capture-XXXXXX";
  int file = ::mkstemp(name);
  int saved = ::dup(fd);
  ::dup2(file, fd);
  // Text still in a stdio buffer when `body` returns is not captured; `body` must flush.
  body();
  ::dup2(saved, fd);
  ::close(saved);
  ::close(file);
  std::string text = readFile(name);
  ::unlink(name);
  return text;
}

// The helpers of capture.h on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  previous = fs::current_path().string();
  static int made = 0;
  std::string prefix = (fs::temp_directory_path() / "quorvex-test-").string() +
                       std::to_string(::GetCurrentProcessId()) + "-";
  // create_directory returns false for a name that already exists, so a directory left by an
  // earlier process with the same id is passed over and the next number is tried.
  do {
    path = prefix + std::to_string(made++);
  } while (!fs::create_directory(path));
  fs::current_path(path);
}

ScratchDirectory::~ScratchDirectory() {
  // The process must leave the directory first: Windows does not remove one that is some process's
  // current directory.
  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string captureStream(int fd, const std::function<void()>& body) {
  wchar_t directory[MAX_PATH];
  wchar_t name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, directory);
  ::GetTempFileNameW(directory, L"qvx", 0, name);
  int file =
      ::_wopen(name, _O_RDWR | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  // The duplicate keeps the stream's former target open while fd points at the temporary file.
  // Without it there would be nothing to put back after body.
  int saved = ::_dup(fd);
  // The host writes through the process's standard handles, which the
  // runtime's descriptors 1 and 2 stand for.
  DWORD standard = fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  ::_dup2(file, fd);
  ::SetStdHandle(standard, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  body();
  ::_dup2(saved, fd);
  ::SetStdHandle(standard, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  ::_close(saved);
  ::_close(file);
  std::string text = readFile(fs::path(name).string());
  ::DeleteFileW(name);
  return text;
}

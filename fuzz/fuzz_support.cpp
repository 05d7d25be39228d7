// The fuzz build's stand-ins for three host functions, put in at link time
// with --wrap (see fuzz/CMakeLists.txt), and the targets' shared helpers.
// The console and the report are caught in memory instead of reaching the
// fuzzer's own output; a stop of the run ends the process as a finding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_support.h"

namespace fuzz {

std::string console;
std::string report;

void clearCaptured() {
  console.clear();
  report.clear();
}

const std::string& scratchDirectory() {
  static const std::string directory = [] {
    std::string pattern = ::access("/dev/shm", W_OK | X_OK) == 0
                              ? "/dev/shm/qvf-XXXXXX"
                              : "/tmp/qvf-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("scratch directory");
      std::abort();
    }
    return pattern;
  }();
  static const bool removedAtExit =
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchDirectory(), ignored);
      }) == 0;
  (void)removedAtExit;
  return directory;
}

std::string dosNameOf(const std::string& hostPath) {
  std::string name = hostPath;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  require(out.good(), "scratch file written");
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void require(bool condition, const char* what) {
  if (condition)
    return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

std::string Input::bytes(std::size_t count) {
  std::size_t n = std::min(count, size_ - std::min(at_, size_));
  std::string out(reinterpret_cast<const char*>(data_) + at_, n);
  at_ += n;
  return out;
}

std::string comparedForm(const std::string& name) {
  std::string form = name.substr(0, 30);
  for (char& c : form) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  }
  return form;
}

std::string caseChanged(std::string name, std::uint8_t pattern) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char& c = name[i];
    bool flip = (pattern >> (i % 8)) & 1;
    if (flip && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (flip && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return name;
}

bool onlyLineFeedsAmongControlBytes(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
  });
}

}  // namespace fuzz

// host::exitProcess(int), host::writeConsole(const char*, std::size_t) and
// host::writeStandardOutput(const char*, std::size_t), by their link names.
extern "C" {

[[noreturn]] void __wrap__ZN4host11exitProcessEi(int status) {
  std::fprintf(stderr, "the run stopped with status %d: %s\n", status,
               fuzz::report.c_str());
  std::abort();
}

void __wrap__ZN4host12writeConsoleEPKcm(const char* bytes, std::size_t size) {
  fuzz::console.append(bytes, size);
}

void __wrap__ZN4host19writeStandardOutputEPKcm(const char* bytes,
                                               std::size_t size) {
  fuzz::report.append(bytes, size);
}

}  // extern "C"

// What the fuzz targets share: the fake host (tests/support/fake_host.h),
// whose machine in memory holds the targets' files and takes the console
// and the failure report, and a reader for the targets' input layouts.
//
// The targets feed the run only inputs that cannot stop it (whole records,
// files that exist), so a stop is a finding: outside a process the fake
// host's host::exitProcess aborts with the status and the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Aborts with `what` when `condition` is false.
void require(bool condition, const char* what);

// Reads the input front to back; past its end every read gives zeros or
// nothing.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t count);
  // A length byte, then that many bytes.
  std::string counted() { return bytes(byte()); }
  std::string rest() { return bytes(size_ - at_); }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A name as the roster compares it: a to z as A to Z, the first 30 bytes.
std::string comparedForm(const std::string& name);

// The name with the case of its letters a to z and A to Z changed where
// the bits of `pattern` (taken in turn) are set.
std::string caseChanged(std::string name, std::uint8_t pattern);

// No byte below 0x20 but the line feed.
bool onlyLineFeedsAmongControlBytes(const std::string& text);

}  // namespace fuzz

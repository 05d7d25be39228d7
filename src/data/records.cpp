#include "data/records.h"

#include <algorithm>
#include <cstdint>

namespace quorvex {

std::string_view fieldAt(const char* record, std::size_t recordSize,
                         std::size_t offset) {
  // Where char is signed, a length byte of 200 would otherwise turn into a huge size.
  std::size_t counted = static_cast<std::uint8_t>(record[offset]);
  // The offset must be below recordSize, or the subtraction wraps; the view points into the
  // record.
  return {record + offset + 1, std::min(counted, recordSize - offset - 1)};
}

PString userDataDir(const NodeConfig& config) {
  return pstring(
      fieldAt(config.bytes.data(), nodeConfigSize, userDataDirOffset));
}

PString transferLogDir(const NodeConfig& config) {
  return pstring(
      fieldAt(config.bytes.data(), nodeConfigSize, transferLogDirOffset));
}

}  // namespace quorvex

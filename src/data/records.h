// The layouts of the BBS's three record files. Records are byte arrays;
// fields are read at their offsets and nothing else of a record is looked
// at, so every opaque byte is copied as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/pstring.h"

namespace quorvex {

constexpr std::size_t nodeConfigSize = 10000;
constexpr std::size_t userDataDirOffset = 174;
constexpr std::size_t transferLogDirOffset = 723;

constexpr std::size_t userRecordSize = 1000;
constexpr std::size_t userNameOffset = 0;

constexpr std::size_t transferRecordSize = 151;
constexpr std::size_t transferUserOffset = 79;

struct NodeConfig {
  std::array<char, nodeConfigSize> bytes{};
};

// The text field at `offset` of a record of `recordSize` bytes. A length byte
// that counts past the end of the record gives only the bytes inside it.
std::string_view fieldAt(const char* record, std::size_t recordSize,
                         std::size_t offset);

PString userDataDir(const NodeConfig& config);
PString transferLogDir(const NodeConfig& config);

}  // namespace quorvex

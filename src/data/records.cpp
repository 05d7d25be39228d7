#include "data/records.h"

#include <algorithm>
#include <cstring>

PString pstring(std::string_view text) {
  PString result;
  result.length =
      static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
  std::memcpy(result.chars.data(), text.data(), result.length);
  return result;
}

std::string_view textOf(const PString& text) {
  return {text.chars.data(), text.length};
}

PString join(const PString& left, const PString& right) {
  PString result = left;
  std::size_t taken = std::min<std::size_t>(right.length, 255 - left.length);
  std::memcpy(result.chars.data() + left.length, right.chars.data(), taken);
  result.length = static_cast<std::uint8_t>(left.length + taken);
  return result;
}

PString fieldAt(const char* record, std::size_t recordSize,
                std::size_t offset) {
  PString field;
  std::size_t counted = static_cast<std::uint8_t>(record[offset]);
  field.length =
      static_cast<std::uint8_t>(std::min(counted, recordSize - offset - 1));
  std::memcpy(field.chars.data(), record + offset + 1, field.length);
  return field;
}

PString userDataDir(const NodeConfig& config) {
  return fieldAt(config.bytes.data(), nodeConfigSize, userDataDirOffset);
}

PString transferLogDir(const NodeConfig& config) {
  return fieldAt(config.bytes.data(), nodeConfigSize, transferLogDirOffset);
}

PString userName(const UserRecord& user) {
  return fieldAt(user.bytes.data(), userRecordSize, userNameOffset);
}

PString transferUser(const TransferRecord& transfer) {
  return fieldAt(transfer.bytes.data(), transferRecordSize, transferUserOffset);
}

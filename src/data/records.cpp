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

std::string_view fieldAt(const char* record, std::size_t recordSize,
                         std::size_t offset) {
  std::size_t counted = static_cast<std::uint8_t>(record[offset]);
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

PString userName(const UserRecord& user) {
  return pstring(fieldAt(user.bytes.data(), userRecordSize, userNameOffset));
}

std::string_view transferUserText(const TransferRecord& transfer) {
  return fieldAt(transfer.bytes.data(), transferRecordSize, transferUserOffset);
}

PString transferUser(const TransferRecord& transfer) {
  return pstring(transferUserText(transfer));
}

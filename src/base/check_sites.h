// The places where a failure can stop the run. Each has one fixed offset,
// shown in the failure report as 0000:XXXX, so that a report can be read
// without the source; the README lists the same table.
#pragma once

#include <cstdint>

namespace quorvex {

enum class CheckSite : std::uint8_t {
  allocateConsole,
  readCommandLine,
  readNodeConfig,
  closeNodeConfig,
  openUserFile,
  userFileAtEnd,
  readUserRecord,
  closeUserFile,
  allocateRosterName,
  openLog,
  createTemporary,
  logAtEnd,
  readLogRecord,
  writeTemporaryRecord,
  closeLog,
  flushTemporary,
  closeTemporary,
  replaceLog,
  flushLogDirectory,
  eraseTemporary,
};

struct CheckSiteEntry {
  CheckSite site;
  std::uint16_t offset;
  const char* operation;
};

// The entries stand in the order of the enumeration.
extern const CheckSiteEntry checkSites[];
extern const std::size_t checkSiteCount;

}  // namespace quorvex

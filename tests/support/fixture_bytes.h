// The bytes of the BBS's files as the tests write them, on any host.
//
// Fields are written at their literal offsets and never through the
// program's own constants, so a wrong offset cannot hide on both sides.
#pragma once

#include <string>
#include <vector>

using Names = std::vector<std::string>;

// A text field: its length byte, then its characters.
std::string pstringBytes(const std::string& text);

// A transfer record of `user` whose opaque bytes tell `serial`.
std::string transferRecord(const std::string& user, int serial);

// The records of a log for these users, serials counted from 0.
std::string transferLog(const Names& names);

std::string userRecord(const std::string& name);

// The two logs that the fault sweeps break, each as its original bytes and
// as the records a cleaning keeps, indexed by pass (1 upload, 2 download).
// The upload log keeps more records than one write-behind buffer holds
// (1736), so its temporary file is written both while filtering and at the
// flush, after the copy of the record kept before the first drop; the
// download log loses records only when `downloadHasRemovals`.
struct SweepLogs {
  std::string original[3], kept[3];
};
SweepLogs sweepLogs(bool downloadHasRemovals);

// A node configuration record naming the two directories (DOS paths).
std::string nodeConfigRecord(const std::string& userDataDir,
                             const std::string& transferLogDir);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

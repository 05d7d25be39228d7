/*
 * Builds the tests' binary files as strings whose every byte follows from the arguments. A record
 * starts as filler of its full length and then has text fields from pstringBytes laid over it; a
 * log is such records end to end. sweepLogs appends each record to the original bytes and, when
 * its user stays, to the kept ones too.
 */
#include "fixture_bytes.h"

#include <algorithm>
#include <fstream>
#include <sstream>

std::string pstringBytes(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

std::string transferRecord(const std::string& user, int serial) {
  std::string record(151, '\0');
  // 31 is odd, so serials fewer than 256 apart differ in every opaque byte; serial 2 gives byte 3
  // the value 62 + 21 + 1 = 84.
  for (int i = 0; i < 151; ++i)
    record[i] = static_cast<char>((serial * 31 + i * 7 + 1) & 0xFF);
  std::string name = pstringBytes(user);
  // As many bytes go out as come in, so the record stays 151 long; the longest field ends exactly
  // there (79 + 72).
  record.replace(79, std::min<std::size_t>(name.size(), 72),
                 name.substr(0, 72));
  return record;
}

std::string transferLog(const Names& names) {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i)
    bytes += transferRecord(names[i], static_cast<int>(i));
  return bytes;
}

std::string userRecord(const std::string& name) {
  std::string record(1000, '\x55');
  std::string field = pstringBytes(name);
  record.replace(0, field.size(), field);
  return record;
}

namespace {

struct Entry {
  const char* user;
  bool kept;
};

void buildLog(const std::vector<Entry>& entries, std::string* original,
              std::string* kept) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The serial is the place in the original log, so the kept uploads carry 0, 2, 3, 5 and so on.
    std::string record = transferRecord(entries[i].user, static_cast<int>(i));
    *original += record;
    if (entries[i].kept)
      *kept += record;
  }
}

}  // namespace

SweepLogs sweepLogs(bool downloadHasRemovals) {
  SweepLogs logs;
  std::vector<Entry> uploads;
  for (int i = 0; i < 3000; ++i) {
    // Two of every three entries stay, 2000 in all, and the first drop follows one kept record.
    static const Entry cycle[3] = {
        {"Sysop", true}, {"Gone", false}, {"jane doe", true}};
    uploads.push_back(cycle[i % 3]);
  }
  buildLog(uploads, &logs.original[1], &logs.kept[1]);
  if (downloadHasRemovals) {
    buildLog({{"Lost", false},
              {"Sysop", true},
              {"Gone", false},
              {"AL", true},
              {"Jane Doe", true}},
             &logs.original[2], &logs.kept[2]);
  } else {
    buildLog({{"Sysop", true}, {"al", true}}, &logs.original[2], &logs.kept[2]);
  }
  return logs;
}

std::string nodeConfigRecord(const std::string& userDataDir,
                             const std::string& transferLogDir) {
  std::string record(10000, '\x33');
  std::string users = pstringBytes(userDataDir);
  std::string logs = pstringBytes(transferLogDir);
  record.replace(174, users.size(), users);
  record.replace(723, logs.size(), logs);
  return record;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

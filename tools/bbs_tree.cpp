#include "bbs_tree.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "matching_rule.h"
#include "name_maker.h"

namespace fs = std::filesystem;

namespace makebbs {

namespace {

struct TreeEntry {
  const char* path;
  bool directory;
};

// Every path this tool writes, parents before children.
constexpr std::array<TreeEntry, 11> treeEntries = {{
    {"BBS", true},
    {"BBS/CONFIG.1", false},
    {"BBS/DATA", true},
    {"BBS/DATA/USERS.DAT", false},
    {"BBS/LOGS", true},
    {"BBS/LOGS/UPLOAD.DAT", false},
    {"BBS/LOGS/DOWNLOAD.DAT", false},
    {"expected", true},
    {"expected/UPLOAD.DAT", false},
    {"expected/DOWNLOAD.DAT", false},
    {"node", true},
}};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

void checkOnlyOurEntries(const fs::path& dir) {
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(dir)) {
    const std::string relative =
        entry.path().lexically_relative(dir).generic_string();
    const fs::file_status status = entry.symlink_status();
    const bool ours = std::any_of(
        treeEntries.begin(), treeEntries.end(), [&](const TreeEntry& known) {
          return relative == known.path &&
                 (known.directory ? fs::is_directory(status)
                                  : fs::is_regular_file(status));
        });
    if (!ours) {
      fail("refusing to write into " + dir.string() + ": it holds " + relative +
           ", which is not part of a tree this tool writes; give a new or "
           "empty directory");
    }
  }
}

void prepareTree(const fs::path& dir) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(dir, error);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      fail(dir.string() + " exists and is not a directory");
    }
    checkOnlyOurEntries(dir);
  }
  for (const TreeEntry& entry : treeEntries) {
    if (entry.directory) {
      fs::create_directories(dir / entry.path);
    }
  }
}

// Collects whole records into large blocks, so that a million records cost a
// few hundred writes rather than a million.
class RecordWriter {
 public:
  explicit RecordWriter(const fs::path& path)
      : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) {
      fail("cannot create " + path_.string() + ": " + std::strerror(errno));
    }
    buffer_.reserve(blockSize);
  }

  void write(const char* bytes, std::size_t size) {
    if (buffer_.size() + size > blockSize) {
      flush();
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }

  void finish() {
    flush();
    out_.close();
    if (!out_) {
      fail("cannot write " + path_.string());
    }
  }

 private:
  static constexpr std::size_t blockSize = std::size_t{4} << 20;

  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) {
      fail("cannot write " + path_.string() + ": " + std::strerror(errno));
    }
    buffer_.clear();
  }

  fs::path path_;
  std::ofstream out_;
  std::vector<char> buffer_;
};

// Record streams, so that no two records of the whole tree share their bytes.
enum : std::uint64_t {
  configStream = 1,
  userStream = 2,
  uploadStream = 3,
  downloadStream = 4,
};

// Bytes nobody reads, different in every record, so that a record that is
// reordered, cut or patched on its way through the program is caught by a
// byte comparison. The first eight bytes alone tell each record from every
// other.
void fillOpaque(char* bytes, std::size_t size, std::uint64_t stream,
                std::uint64_t index) {
  std::uint64_t word = mixBits((stream << 56) ^ index);
  for (std::size_t at = 0; at < size; ++at) {
    if (at % 8 == 0 && at > 0) {
      word = mixBits(word + 0x9E3779B97F4A7C15ull);
    }
    bytes[at] = static_cast<char>(word >> (8 * (at % 8)));
  }
}

void putText(char* record, std::size_t recordSize, std::size_t offset,
             std::string_view text) {
  if (text.size() > 255 || offset + 1 + text.size() > recordSize) {
    throw std::logic_error("name does not fit its record: " +
                           std::string(text));
  }
  record[offset] = static_cast<char>(text.size());
  std::memcpy(record + offset + 1, text.data(), text.size());
}

void writeNodeConfig(const fs::path& dir) {
  std::vector<char> config(nodeConfigSize);
  fillOpaque(config.data(), config.size(), configStream, 0);
  // No zero bytes: read at a wrong offset, the junk must not pass for an
  // empty directory name.
  for (char& c : config) {
    if (c == 0) {
      c = '\x5A';
    }
  }
  putText(config.data(), config.size(), userDataDirOffset, "C:\\BBS\\DATA");
  putText(config.data(), config.size(), transferLogDirOffset, "C:\\BBS\\LOGS");
  RecordWriter out(dir / "BBS/CONFIG.1");
  out.write(config.data(), config.size());
  out.finish();
}

void writeUsers(const fs::path& dir, const std::vector<std::string>& names) {
  RecordWriter out(dir / "BBS/DATA/USERS.DAT");
  std::array<char, userRecordSize> record;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fillOpaque(record.data(), record.size(), userStream, i);
    putText(record.data(), record.size(), 0, names[i]);
    out.write(record.data(), record.size());
  }
  out.finish();
}

// Writes one log of `records` records, the i-th naming nameOf(i), and beside
// it the records that the matching rule keeps. Returns how many it kept.
template <typename NameOf>
std::uint64_t writeLog(const fs::path& dir, const char* fileName,
                       std::uint64_t stream, std::uint64_t records,
                       const Roster& roster, NameOf nameOf) {
  RecordWriter log(dir / "BBS/LOGS" / fileName);
  RecordWriter expected(dir / "expected" / fileName);
  std::array<char, transferRecordSize> record;
  std::uint64_t kept = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::string name = nameOf(i);
    fillOpaque(record.data(), record.size(), stream, i);
    putText(record.data(), record.size(), transferUserOffset, name);
    log.write(record.data(), record.size());
    if (roster.keeps(name)) {
      expected.write(record.data(), record.size());
      ++kept;
    }
  }
  log.finish();
  expected.finish();
  return kept;
}

template <typename NameOf>
TreeCounts writeTree(const fs::path& dir,
                     const std::vector<std::string>& userNames,
                     std::uint64_t records, NameOf nameOf) {
  Roster roster;
  for (const std::string& name : userNames) {
    roster.add(name);
  }
  writeNodeConfig(dir);
  writeUsers(dir, userNames);
  TreeCounts counts;
  counts.users = userNames.size();
  counts.uploads = records;
  counts.keptUploads =
      writeLog(dir, "UPLOAD.DAT", uploadStream, records, roster,
               [&](std::uint64_t i) { return nameOf(uploadStream, i); });
  counts.downloads = records;
  counts.keptDownloads =
      writeLog(dir, "DOWNLOAD.DAT", downloadStream, records, roster,
               [&](std::uint64_t i) { return nameOf(downloadStream, i); });
  return counts;
}

}  // namespace

TreeCounts writeSampleTree(const fs::path& dir) {
  prepareTree(dir);
  const std::string rene = "Ren\x82 Lef\x8Avre";  // René Lefèvre, code page 437
  const std::string bart = "Bartholomew Fitzgerald-Worthington III";
  const std::vector<std::string> users = {
      "Sysop", "Jane Doe", "mike o'hara",   rene,
      bart,    "DarkStar", "ANNA KOWALSKA", "Tom Baker"};
  // Kept unless marked "gone".
  const std::vector<std::string> uploads = {
      "Sysop",
      "Jane Doe",
      "Old Timer",                 // gone
      "MIKE O'HARA",               // other case of a to z
      bart.substr(0, 30) + "ger",  // the same first 30 bytes
      "Ren\x90 Lef\x8Avre",        // gone: É is not é
      "Jane Doe ",                 // gone: the blank counts
      "DarkStar",
      "REN\x82 LEF\x8AVRE",  // only a to z change case
      "Ghost Rider",         // gone
      "anna kowalska",
      "Sysop",
  };
  const std::vector<std::string> downloads = {
      "Tom Baker",
      "Old Timer",                        // gone
      bart,          bart.substr(0, 29),  // gone: 29 bytes are not 30
      "darkstar",    rene,
      "Sysop",
      "Tom Baker ",  // gone: the blank counts
      "Jane Doe",    "Mike O'Hara",
      "Ghost Rider",  // gone
      "SYSOP",
  };
  return writeTree(dir, users, uploads.size(),
                   [&](std::uint64_t stream, std::uint64_t i) {
                     return stream == uploadStream ? uploads[i] : downloads[i];
                   });
}

TreeCounts writeRandomTree(const fs::path& dir, const RandomShape& shape) {
  prepareTree(dir);
  Random random(shape.seed);
  NameMaker maker(random);

  // Users have distinct names, as a BBS hands them out: the roster then has
  // exactly as many entries as users.dat has records.
  Roster roster;
  std::vector<std::string> users;
  std::vector<std::size_t> longUsers;
  std::vector<std::size_t> accentedUsers;
  users.reserve(shape.users);
  while (users.size() < shape.users) {
    std::string name = maker.userName();
    if (roster.keeps(name)) {
      continue;
    }
    roster.add(name);
    if (name.size() > 30) {
      longUsers.push_back(users.size());
    }
    if (std::any_of(
            name.begin(), name.begin() + std::min<std::size_t>(name.size(), 30),
            [](char c) { return static_cast<unsigned char>(c) >= 128; })) {
      accentedUsers.push_back(users.size());
    }
    users.push_back(std::move(name));
  }

  // Departed users: each of them left a number of records behind.
  std::vector<std::string> departed;
  const std::uint64_t departedCount =
      std::max<std::uint64_t>(1, shape.users / 20);
  while (departed.size() < departedCount) {
    std::string name = maker.userName();
    if (!roster.keeps(name)) {
      departed.push_back(std::move(name));
    }
  }

  auto nearMissBase = [&]() -> const std::string& {
    const std::uint64_t kind = random.below(10);
    if (kind < 4 && !accentedUsers.empty()) {
      return users[accentedUsers[random.below(accentedUsers.size())]];
    }
    if (kind < 6 && !longUsers.empty()) {
      return users[longUsers[random.below(longUsers.size())]];
    }
    return users[random.below(users.size())];
  };

  const double orphanShare = shape.orphanPercent / 100;
  return writeTree(dir, users, shape.records,
                   [&](std::uint64_t, std::uint64_t) -> std::string {
                     if (users.empty() || random.chance(orphanShare)) {
                       if (!users.empty() && random.chance(0.6)) {
                         std::string miss = maker.nearMiss(nearMissBase());
                         // A near miss of one user can be the very name of
                         // another.
                         if (!roster.keeps(miss)) {
                           return miss;
                         }
                       }
                       return departed[random.below(departed.size())];
                     }
                     const std::string& user =
                         users[random.below(users.size())];
                     const std::uint64_t kind = random.below(100);
                     if (kind < 15) {
                       return maker.otherCase(user);
                     }
                     if (kind < 40 && user.size() > 30) {
                       return maker.otherTail(user);
                     }
                     return user;
                   });
}

std::string runEnvironment(const fs::path& dir) {
  std::string quoted = "'";
  for (char c : fs::canonical(dir).string()) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  quoted += "'";
  return "QUORVEX_DRIVE_C=" + quoted + " SYSTEM='C:\\BBS'";
}

}  // namespace makebbs

// Writes a whole BBS for one run of quorvex: the node configuration,
// users.dat, both transfer logs, the logs as a correct cleaning must leave
// them, and an empty working directory:
//
//   DIR/BBS/CONFIG.1               userDataDir C:\BBS\DATA, transferLogDir
//                                  C:\BBS\LOGS
//   DIR/BBS/DATA/USERS.DAT
//   DIR/BBS/LOGS/UPLOAD.DAT, DOWNLOAD.DAT
//   DIR/expected/UPLOAD.DAT, DOWNLOAD.DAT
//   DIR/node/                      the working directory of the run
//
// DIR may be new, empty, or a tree written here before, whose files are then
// written anew. Anything else in it stops the writing before a byte is
// written, so that a mistyped DIR never costs anyone their files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace makebbs {

// Layouts, written out here rather than shared with the program, so that a
// wrong offset cannot hide on both sides.
inline constexpr std::size_t nodeConfigSize = 10000;
inline constexpr std::size_t userDataDirOffset = 174;
inline constexpr std::size_t transferLogDirOffset = 723;
inline constexpr std::size_t userRecordSize = 1000;
inline constexpr std::size_t transferRecordSize = 151;
inline constexpr std::size_t transferUserOffset = 79;
inline constexpr std::size_t longestTransferUser =
    transferRecordSize - transferUserOffset - 1;

struct RandomShape {
  std::uint64_t users = 1000;
  std::uint64_t records = 10000;  // in each log
  double orphanPercent = 10;      // share of records whose user is gone
  std::uint64_t seed = 1;
};

struct TreeCounts {
  std::uint64_t users = 0;
  std::uint64_t uploads = 0;
  std::uint64_t keptUploads = 0;
  std::uint64_t downloads = 0;
  std::uint64_t keptDownloads = 0;
};

// The small fixed BBS of the README demo, with one of each near miss.
// Throws std::runtime_error when DIR cannot be used or written.
TreeCounts writeSampleTree(const std::filesystem::path& dir);

// A BBS of the given size; the same shape always gives the same bytes.
// Throws std::runtime_error when DIR cannot be used or written.
TreeCounts writeRandomTree(const std::filesystem::path& dir,
                           const RandomShape& shape);

// The environment of a run on the tree written to DIR, as shell words:
// QUORVEX_DRIVE_C='/absolute/DIR' SYSTEM='C:\BBS'
std::string runEnvironment(const std::filesystem::path& dir);

}  // namespace makebbs

// What one run carries from step to step besides its records: the options
// it was given, whose rights it acts with, and what it learnt of the files
// it met. The run's first step makes it and hands it down to every step
// that opens, makes or replaces a file, so that a reader follows a run, a
// dry one above all, by the calls alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace quorvex {

// A dry run reads the log and shows the same lines, each removal on a line
// of its own, and then the count of records it would remove; it opens every
// file for reading only, creates, writes, replaces and erases no file and
// holds no lock past a probe. It stops where the real run would, as far as
// that can be told without changing anything.
enum class RunMode { real, dry };

// How many records a pass may remove: more than maxRecords and more than
// maxPercent of its log is too many, where both are given; where one is,
// that one; without either, no number is. A roster without a user is taken
// for a user file gone wrong: it allows no removal from a log that has
// records, whatever the limits.
struct RemovalLimit {
  bool hasMaxRecords = false;
  std::uint64_t maxRecords = 0;
  bool hasMaxPercent = false;
  std::uint32_t maxPercent = 0;  // 0 to 100
};

// What a run asks of each pass besides the cleaning itself.
struct PassOptions {
  RunMode mode = RunMode::real;
  // A log that is replaced stays beside the new one as its newest backup,
  // UPLOAD.BAK; with more than one generation the older backups move one
  // name down (UPLOAD.BAK to UPLOAD.BK1, on to UPLOAD.BK8) and the oldest
  // kept goes. 0 keeps none.
  int backupGenerations = 0;
  // With a limit, the pass counts what it would remove before it makes its
  // temporary file; too many ends the run with removalLimitStatus and one
  // line, the log as it was, no temporary file made and no removal shown.
  RemovalLimit removalLimit;
  // A real run ends the pass with "* Removed N of M records."; a dry run
  // shows its count in any case.
  bool summary = false;
  // No removal lines and no closing line: only what a schedule's log needs.
  bool quiet = false;
};

// The longest name a record file holds, its NUL included.
constexpr std::size_t fileNameSize = 80;

// A file the run refuses at its open, with the code it fails with.
struct Refusal {
  char fileName[fileNameSize] = {};
  std::uint16_t code = 0;
};

// A private directory of the run's own beside a log, and the names it
// holds: the cleaned file until it is exchanged with the log (the old log
// from then on), the further name of the old log that is to become its
// backup, and the oldest backup, which the older ones' shift pushes out.
struct Staging {
  host::HostPath directory;
  host::HostPath log;
  host::HostPath backup;
  host::HostPath oldest;
};

// A run opens four data files and clears a few names for each of its two
// passes: should there be more, the oldest give way.
constexpr std::size_t runMemorySize = 8;

struct Run {
  PassOptions options;
  // The flag is set once root has taken the rights of the account the BBS's
  // files belong to; the run keeps them to its end.
  bool actingAsAccount = false;
  // The users' file, two logs and two temporary files, each perhaps twice.
  std::array<Refusal, runMemorySize> refusals;
  // The files the run opened to read, never to be taken for one of its own.
  std::array<host::FileStamp, runMemorySize> dataFiles;
  std::size_t dataFileCount = 0;
  std::size_t nextDataFile = 0;
  // The names a dry run found that the real run would remove (clearing them
  // for files of its own, or replacing an earlier backup), which the real
  // run has removed by the time a later step counts the names of a file.
  // Each name goes at its count's place in the ring, the oldest giving way.
  std::array<std::string, runMemorySize> clearedNames;
  std::size_t clearedNameCount = 0;
  // The staging left to remove once the log's directory is flushed, and
  // whether an oldest backup may be in it.
  Staging stagingLeft;
  bool stagingPending = false;
  bool oldestPending = false;
};

// How the run opens the BBS's existing files: for reading and writing, as
// the BBS's own tools open them, or, for a dry run, which must change
// nothing anywhere, for reading only.
inline host::FileAccess accessForDataOf(const Run& run) {
  return run.options.mode == RunMode::dry ? host::FileAccess::readOnly
                                          : host::FileAccess::readAndWrite;
}

}  // namespace quorvex

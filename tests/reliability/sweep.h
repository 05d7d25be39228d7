// The run the strace tests break: a BBS whose two logs both lose some
// records and keep others, the tracer's record of one whole run of it, and
// the calls of that run that change a file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fixture_bytes.h"
#include "harness.h"
#include "tree.h"

struct SweepSetup {
  const char* label;
  bool workOnOtherFileSystem;  // the cleaned log is then copied, not moved
  bool downloadHasRemovals;
  // Files left at the temporary names, as a killed run leaves them: the run
  // removes them before it makes its own.
  bool leftoverTemporaries = false;
  // Runs with --backup: each replaced log stays beside the new one.
  bool withBackup = false;
  // An earlier backup beside each log, which the new one replaces.
  bool earlierBackups = false;
  // Runs with --backup=N, N above 1, over N earlier generations beside each
  // log (UPLOAD.BAK, UPLOAD.BK1...), the oldest of which goes.
  int generations = 0;
};

// What the earlier generation `age` (1 the newest) holds, in a sweep with
// generations.
std::string earlierGeneration(int age);

// What an earlier backup holds, in a sweep that has them.
inline constexpr const char* earlierBackup = "an earlier backup";

inline void PrintTo(const SweepSetup& setup, std::ostream* out) {
  *out << setup.label;
}

// Every call the sweeps look at.
const char* const tracedCalls =
    "openat,open,creat,write,pwrite64,pwritev,writev,fsync,fdatasync,rename,"
    "renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,"
    "ftruncate,fchown,fchmod,"
    "close,pread64,"
    "read,mmap,getdents64,copy_file_range,sync_file_range,fcntl,flock";

enum class LogState { original, cleaned, other };
const char* nameOf(LogState state);

class SweepScenario {
 public:
  explicit SweepScenario(const SweepSetup& setup);
  ~SweepScenario();

  std::string skipReason;  // set when the setup cannot be had here

  // The logs back to their first bytes and to mode 0640, nothing in the
  // working directory and nothing but the logs in the logs' directory.
  void reset();
  Launch launch(std::vector<std::string> prefix = {}) const;

  // One traced run from a reset tree; fails the test unless it cleaned.
  std::vector<TracedCall> referenceTrace();
  // With both logs at once the calls of the two threads interleave as they
  // happen to: how many logs a stopped run cleaned is then read from the
  // logs, the upload log first, as a run of one pass after the other cleans
  // them (a download log cleaned before the upload log shows as a problem
  // of checkLogs(0)).
  int passesCleanedFound() const;
  // The indices of the calls of that run, by its main thread (by either
  // thread, with both logs at once), that change
  // one of the BBS's files or one of the run's own: opens for writing,
  // writes and copies, flushes, changes of size, owner or mode, renames
  // and removals.
  std::vector<std::size_t> fileChangingCalls(
      const std::vector<TracedCall>& trace) const;

  LogState state(int pass) const;  // 1 upload, 2 download
  std::string logPath(int pass) const;
  // Problems with the logs when the first `passesCleaned` logs must hold
  // exactly the kept records and the others their original bytes, all with
  // the mode they had; empty when none.
  std::string checkLogs(int passesCleaned, const std::string& when) const;
  // A second run, uninterrupted: status 0, both logs exactly the kept
  // records, nothing left in the working directory. Empty when so.
  std::string checkRecovery(const std::string& when);
  // Files beside the logs other than the logs and their backups; a copy
  // that a kill broke off leaves its partial file there.
  std::vector<std::string> strangersBesideTheLogs() const;
  // Problems with the backups beside the logs: each that is there must be
  // a whole earlier log, here the log's original bytes.
  std::string checkBackups(const std::string& when) const;
  // Problems with the generations beside the logs: each that is there is a
  // whole earlier log, the newer at the lower name, and none but the oldest
  // is gone; once `recovered`, each is at its name, one further down than
  // before the run, and the log's original bytes at the newest.
  std::string checkGenerations(const std::string& when, bool recovered) const;

  Tree tree;
  std::string work;
  SweepSetup setup;
  SweepLogs logs;

 private:
  bool ownPath(const std::string& path) const;
};

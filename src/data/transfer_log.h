// One cleaning pass over one transfer log: every record whose user is not
// in the roster is dropped.
//
// The log is filtered into a temporary file in the working directory. When
// nothing was dropped the log is left exactly as it was, never written. When
// records were dropped, the temporary file is made durable and put in the
// log's place in one step, so at every instant the log holds either its old
// bytes or exactly the records that passed; the temporary file is never the
// only copy of a record. A stop during the filter leaves the log untouched
// and the temporary file holding what passed so far.
#pragma once

#include <cstdint>

#include "data/records.h"
#include "data/user_roster.h"

struct TransferLogPass {
  const char* logFileName;     // joined to the configured directory
  const char* tempFilePrefix;  // followed by the node
  const char* doneMessage;
};

extern const TransferLogPass uploadPass;
extern const TransferLogPass downloadPass;

// The names of the pass's log in `transferLogDir` and of its temporary file
// in the working directory.
PString transferLogName(const PString& transferLogDir,
                        const TransferLogPass& pass);
PString temporaryName(const TransferLogPass& pass, const PString& nodeId);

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

// The status of a run that a removal limit stopped. No file operation of
// either host gives it, so a schedule can tell it from every failure.
constexpr int removalLimitStatus = 99;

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

void cleanTransferLog(const PString& transferLogDir, const PString& nodeId,
                      const UserRoster& roster, const TransferLogPass& pass,
                      const PassOptions& options);

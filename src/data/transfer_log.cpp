#include "data/transfer_log.h"

#include <string>
#include <utility>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/replacement.h"

const TransferLogPass uploadPass = {"\\upload.dat", "upload.",
                                    "* Done cleaning Upload.Dat.."};
const TransferLogPass downloadPass = {"\\download.dat", "download.",
                                      "* Done cleaning Download.Dat.."};

namespace {

// Records are taken a few at a time, as many as usersNamedIn looks up at
// once: with a large roster the lookups then wait for memory once per batch
// instead of once per record.
constexpr int batchSize = 32;

// How often, in batches, the filter lets the console show what waits: some
// 1,000 records, a small part of a frame of the screen, and rare enough that
// reading the clock costs nothing to speak of.
constexpr std::uint64_t batchesPerScreenCheck = 64;

static_assert(transferUserOffset + nameFieldSpan <= transferRecordSize,
              "a lookup reads its fixed span of the user field");

// The records are filtered where the log's buffer holds them, and runs of
// kept records go to the temporary file from there: a record is copied once,
// into the temporary file's buffer, or not at all.
struct Batch {
  RecordRun run;
  std::uint32_t kept = 0;  // bit i for record i, whose user is in the roster
};

const char* recordOf(const Batch& batch, std::size_t i) {
  return batch.run.records + i * transferRecordSize;
}

void readBatch(RecordFile* log, const UserRoster& roster, Batch* batch) {
  RecordRunStep failed = takeRecordRun(log, batchSize, &batch->run);
  checkIo(failed == RecordRunStep::endTest ? CheckSite::logAtEnd
                                           : CheckSite::readLogRecord);
  batch->kept = usersNamedIn(roster, batch->run.records, batch->run.count,
                             transferRecordSize, transferUserOffset);
}

// The log and the temporary file it is filtered into. As long as every
// record has been kept, the temporary file is to be the start of the log:
// only the length of that start is counted, and its bytes are copied within
// the system before anything else goes to the temporary file, when it is
// flushed, or when the run stops. A log with nothing to drop, the usual
// case, thus costs no copy at all.
struct Cleaning {
  RecordFile* log;
  RecordFile* temporary;
  std::uint64_t uncopiedStart = 0;
};

// Its failure is left pending for the step that asked for it.
void copyKeptStart(Cleaning* cleaning) {
  if (std::uint64_t bytes = std::exchange(cleaning->uncopiedStart, 0))
    copyStartOf(cleaning->temporary, cleaning->log, bytes);
}

// Held while the temporary file may have records waiting: a stop for any
// cause then writes them out, so that every record handed to the temporary
// file is in it once the process has ended.
class WriteOutAtStop {
 public:
  explicit WriteOutAtStop(Cleaning* cleaning) {
    registerStopWriteOut(writeOut, cleaning);
  }
  ~WriteOutAtStop() { registerStopWriteOut(nullptr, nullptr); }
  WriteOutAtStop(const WriteOutAtStop&) = delete;
  WriteOutAtStop& operator=(const WriteOutAtStop&) = delete;

 private:
  static void writeOut(void* context) {
    auto* cleaning = static_cast<Cleaning*>(context);
    copyKeptStart(cleaning);
    writeOutWaiting(cleaning->temporary);
  }
};

// Writes the kept records from `first` up to, not including, `end`.
void writeKept(Cleaning* cleaning, const Batch& batch, std::size_t first,
               std::size_t end) {
  if (first == end)
    return;
  copyKeptStart(cleaning);
  if (pendingIoError == 0)
    writeRecords(cleaning->temporary, recordOf(batch, first), end - first);
  checkIo(CheckSite::writeTemporaryRecord);
}

// What a dry run shows of a pass besides the real run's lines: each removal
// on a row of its own, so that a terminal keeps every one, and the count.
struct DryRunTally {
  std::uint64_t removed = 0;
  std::uint64_t read = 0;
};

void showRemoval(const char* record, DryRunTally* dryRun) {
  PString name =
      pstring(fieldAt(record, transferRecordSize, transferUserOffset));
  returnToColumnOne();
  if (dryRun == nullptr) {
    write({"* cleaned -> ", name});
    return;
  }
  writeLineThatMayWait({"* cleaned -> ", name});
  ++dryRun->removed;
}

// Copies the records whose user is in the roster to the temporary file; true
// when any was dropped. A dry run's `dryRun` counts what was read and
// dropped.
bool filterLog(Cleaning* cleaning, const UserRoster& roster,
               DryRunTally* dryRun) {
  bool removedAny = false;
  std::uint64_t filtered = 0;
  Batch batch;
  for (std::uint64_t batches = 1; !batch.run.reachedEnd; ++batches) {
    readBatch(cleaning->log, roster, &batch);
    if (batches % batchesPerScreenCheck == 0)
      keepScreenCurrent();
    std::size_t keptFrom = 0;  // the run of kept records not yet written
    for (std::size_t i = 0; i < batch.run.count; ++i) {
      if (batch.kept >> i & 1)
        continue;
      if (!removedAny) {
        cleaning->uncopiedStart = filtered + i * transferRecordSize;
        // Once a record is dropped the temporary file will replace the log
        // and must reach the disk first.
        expectFlushToDisk(cleaning->temporary);
      } else {
        writeKept(cleaning, batch, keptFrom, i);
      }
      keptFrom = i + 1;
      showRemoval(recordOf(batch, i), dryRun);
      removedAny = true;
    }
    filtered += batch.run.count * transferRecordSize;
    if (removedAny)
      writeKept(cleaning, batch, keptFrom, batch.run.count);
    else
      cleaning->uncopiedStart = filtered;
  }
  if (dryRun != nullptr)
    dryRun->read = filtered / transferRecordSize;
  return removedAny;
}

// Filters the log into the open temporary file, makes that durable when it
// is to replace the log (a dry run foresees the replacement there), and
// closes both; true when any record was dropped.
bool filterAndClose(RecordFile* log, RecordFile* temporary,
                    const UserRoster& roster, DryRunTally* dryRun,
                    bool keepBackup) {
  Cleaning cleaning{log, temporary};
  WriteOutAtStop writeOutAtStop(&cleaning);
  bool removedAny = filterLog(&cleaning, roster, dryRun);
  if (removedAny) {
    // When no record after the first drop was kept, the records before it
    // are copied from the log only here, so that the flush takes them too.
    copyKeptStart(&cleaning);
    if (pendingIoError == 0)
      flushToDisk(temporary);
    checkIo(CheckSite::flushTemporary);
    if (dryRun != nullptr) {
      foreseeReplacement(log, keepBackup);
      checkIo(CheckSite::replaceLog);
    }
  } else {
    cleaning.uncopiedStart = 0;  // the temporary file is erased unread
  }
  close(log);
  checkIo(CheckSite::closeLog);
  close(temporary);
  checkIo(CheckSite::closeTemporary);
  return removedAny;
}

// The temporary file goes to the disk before it may take the log's place,
// so that after a power cut the log is either the old one or the whole new
// one. Returns whether the temporary file's name still exists.
bool replaceLog(RecordFile* log, RecordFile* temporary, bool keepBackup) {
  bool temporaryRemains;
  replaceContents(log, temporary, keepBackup, &temporaryRemains);
  checkIo(CheckSite::replaceLog);
  // From here on the log is the cleaned one, whatever stops the run.
  flushDirectoryOf(log);
  checkIo(CheckSite::flushLogDirectory);
  return temporaryRemains;
}

void showOutcome(bool removedAny, const TransferLogPass& pass,
                 const DryRunTally* dryRun = nullptr) {
  if (removedAny) {
    returnToColumnOne();
    writeLine({pass.doneMessage});
  } else {
    writeLine({"* No users to clean!"});
  }
  if (dryRun != nullptr)
    writeLine({"* Dry run: ", pstring(std::to_string(dryRun->removed)), " of ",
               pstring(std::to_string(dryRun->read)),
               " records would be removed."});
}

}  // namespace

void cleanTransferLog(const PString& transferLogDir, const PString& nodeId,
                      const UserRoster& roster, const TransferLogPass& pass,
                      RunMode mode, bool keepBackup) {
  RecordFile log;
  RecordFile temporary;
  setName(&log, join(transferLogDir, pstring(pass.logFileName)));
  openExisting(&log, transferRecordSize);
  checkIo(CheckSite::openLog);
  setName(&temporary, join(pstring(pass.tempFilePrefix), nodeId));
  if (mode == RunMode::dry) {
    // Taken as the real run takes it, and given back at once: the real run
    // would stop here, but another run must not be stopped by this one.
    lockForRun(&log);
    checkIo(CheckSite::openLog);
    releaseLock(&log);
    foreseeCreation(&temporary);
    checkIo(CheckSite::createTemporary);
    // Written nowhere, the temporary file meets a full disk where the real
    // one would.
    openForCounting(&temporary, transferRecordSize);
    checkIo(CheckSite::createTemporary);
    DryRunTally tally;
    bool removedAny =
        filterAndClose(&log, &temporary, roster, &tally, keepBackup);
    if (!removedAny) {
      foreseeLeftoversBeside(&log);
      checkIo(CheckSite::replaceLog);
    }
    showOutcome(removedAny, pass, &tally);
    return;
  }
  // Before the temporary file's name is touched: a second run of the same
  // log stops here, having changed nothing.
  lockForRun(&log);
  checkIo(CheckSite::openLog);
  createOrTruncate(&temporary, transferRecordSize);
  checkIo(CheckSite::createTemporary);

  bool removedAny =
      filterAndClose(&log, &temporary, roster, nullptr, keepBackup);

  // A log from which nothing was removed is not rewritten, so the BBS keeps
  // the very bytes it wrote.
  bool temporaryRemains = true;
  if (removedAny) {
    temporaryRemains = replaceLog(&log, &temporary, keepBackup);
  } else {
    // What a stopped run left beside the log is settled all the same.
    settleLeftoversBeside(&log);
    checkIo(CheckSite::replaceLog);
  }
  showOutcome(removedAny, pass);
  if (temporaryRemains) {
    erase(&temporary);
    checkIo(CheckSite::eraseTemporary);
  }
}

#include "data/transfer_log.h"

#include <bit>
#include <charconv>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/replacement.h"

namespace quorvex {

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
  RecordRun* run = &batch->run;
  run->count = 0;
  run->reachedEnd = atEnd(log);
  checkIo(CheckSite::logAtEnd);
  if (!run->reachedEnd) {
    viewRecords(log, batchSize, &run->records, &run->count);
    checkIo(CheckSite::readLogRecord);
  }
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

// What a pass read and dropped, for the dry run's count, the summary and the
// removal limit.
struct Tally {
  std::uint64_t removed = 0;
  std::uint64_t read = 0;
};

// How the pass shows its removals: a real run writes each over the one
// before; a dry run gives each a row of its own, so that a terminal keeps
// every one; a quiet run shows none.
enum class RemovalLines { overwritten, ownRows, none };

void showRemoval(const char* record, RemovalLines lines) {
  if (lines == RemovalLines::none)
    return;
  PString name =
      pstring(fieldAt(record, transferRecordSize, transferUserOffset));
  returnToColumnOne();
  if (lines == RemovalLines::overwritten)
    write({"* cleaned -> ", name});
  else
    writeLineThatMayWait({"* cleaned -> ", name});
}

// Copies the records whose user is in the roster to the temporary file and
// counts into `tally` what was read and dropped; true when any was dropped.
bool filterLog(Cleaning* cleaning, const UserRoster& roster, RemovalLines lines,
               Tally* tally) {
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
      showRemoval(recordOf(batch, i), lines);
      ++tally->removed;
      removedAny = true;
    }
    filtered += batch.run.count * transferRecordSize;
    if (removedAny)
      writeKept(cleaning, batch, keptFrom, batch.run.count);
    else
      cleaning->uncopiedStart = filtered;
  }
  tally->read = filtered / transferRecordSize;
  return removedAny;
}

// Filters the log into the open temporary file, makes that durable when it
// is to replace the log (a dry run foresees the replacement there), and
// closes both; true when any record was dropped.
bool filterAndClose(Run* run, RecordFile* log, RecordFile* temporary,
                    const UserRoster& roster, const PassHooks& hooks,
                    Tally* tally) {
  if (hooks.filterBegins != nullptr)
    hooks.filterBegins(*run, hooks.context);
  const PassOptions& options = run->options;
  Cleaning cleaning{log, temporary};
  WriteOutAtStop writeOutAtStop(&cleaning);
  bool dry = options.mode == RunMode::dry;
  RemovalLines lines = options.quiet ? RemovalLines::none
                       : dry         ? RemovalLines::ownRows
                                     : RemovalLines::overwritten;
  bool removedAny = filterLog(&cleaning, roster, lines, tally);
  if (removedAny) {
    // When no record after the first drop was kept, the records before it
    // are copied from the log only here, so that the flush takes them too.
    copyKeptStart(&cleaning);
    if (pendingIoError == 0)
      flushToDisk(temporary);
    checkIo(CheckSite::flushTemporary);
    if (hooks.beforeChanges != nullptr)
      hooks.beforeChanges();
    if (dry) {
      foreseeReplacement(run, log, *temporary, options.backupGenerations);
      checkIo(CheckSite::replaceLog);
    }
  } else {
    cleaning.uncopiedStart = 0;  // the temporary file is erased unread
    if (hooks.beforeChanges != nullptr)
      hooks.beforeChanges();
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
bool replaceLog(Run* run, RecordFile* log, RecordFile* temporary) {
  bool temporaryRemains;
  replaceContents(run, log, temporary, run->options.backupGenerations,
                  &temporaryRemains);
  checkIo(CheckSite::replaceLog);
  // From here on the log is the cleaned one, whatever stops the run.
  flushDirectoryOf(run, log);
  checkIo(CheckSite::flushLogDirectory);
  return temporaryRemains;
}

// A count in decimal digits, made without asking for memory.
PString decimal(std::uint64_t value) {
  PString text;
  auto end = std::to_chars(text.chars.data(), text.chars.data() + 20, value);
  text.length = static_cast<std::uint8_t>(end.ptr - text.chars.data());
  return text;
}

void showOutcome(bool removedAny, const TransferLogPass& pass,
                 const PassOptions& options, const Tally& tally) {
  if (!options.quiet && removedAny) {
    returnToColumnOne();
    writeLine({pass.doneMessage});
  } else if (!options.quiet) {
    writeLine({"* No users to clean!"});
  }
  PString removed = decimal(tally.removed);
  PString read = decimal(tally.read);
  if (options.mode == RunMode::dry)
    writeLine(
        {"* Dry run: ", removed, " of ", read, " records would be removed."});
  else if (options.summary)
    writeLine({"* Removed ", removed, " of ", read, " records."});
}

bool exceedsLimit(const RemovalLimit& limit, const Tally& tally,
                  const UserRoster& roster) {
  if (!limit.hasMaxRecords && !limit.hasMaxPercent)
    return false;
  if (count(roster) == 0 && tally.read > 0)
    return true;
  bool overRecords = tally.removed > limit.maxRecords;
  bool overPercent = tally.removed * 100 > limit.maxPercent * tally.read;
  if (limit.hasMaxRecords && limit.hasMaxPercent)
    return overRecords && overPercent;
  return limit.hasMaxRecords ? overRecords : overPercent;
}

// With a removal limit, reads the open log once to count what the pass would
// remove, before anything is made or shown, and ends the run when that is
// too many; the log is then read again from its start.
void guardRemovals(RecordFile* log, const UserRoster& roster,
                   const RemovalLimit& limit) {
  if (!limit.hasMaxRecords && !limit.hasMaxPercent)
    return;
  Tally tally;
  Batch batch;
  while (!batch.run.reachedEnd) {
    readBatch(log, roster, &batch);
    std::uint32_t all = batch.run.count == batchSize
                            ? ~std::uint32_t{0}
                            : (std::uint32_t{1} << batch.run.count) - 1;
    tally.read += batch.run.count;
    tally.removed +=
        static_cast<std::uint64_t>(std::popcount(~batch.kept & all));
  }
  if (exceedsLimit(limit, tally, roster)) {
    writeLine({"* Not cleaned: ", decimal(tally.removed), " of ",
               decimal(tally.read),
               " records would be removed, more than --max-remove allows."});
    haltRun(removalLimitStatus);
  }
  rewind(log);
  checkIo(CheckSite::readLogRecord);
}

}  // namespace

PString transferLogName(const PString& transferLogDir,
                        const TransferLogPass& pass) {
  return join(transferLogDir, pstring(pass.logFileName));
}

PString temporaryName(const TransferLogPass& pass, const PString& nodeId) {
  return join(pstring(pass.tempFilePrefix), nodeId);
}

void cleanTransferLog(Run* run, const PString& transferLogDir,
                      const PString& nodeId, const UserRoster& roster,
                      const TransferLogPass& pass, PassHooks hooks) {
  const PassOptions& options = run->options;
  RecordFile log;
  RecordFile temporary;
  setName(&log, transferLogName(transferLogDir, pass));
  openExisting(run, &log, transferRecordSize);
  checkIo(CheckSite::openLog);
  setName(&temporary, temporaryName(pass, nodeId));
  Tally tally;
  if (options.mode == RunMode::dry) {
    // Taken as the real run takes it, and given back at once: the real run
    // would stop here, but another run must not be stopped by this one.
    lockForRun(&log);
    checkIo(CheckSite::openLog);
    releaseLock(&log);
    guardRemovals(&log, roster, options.removalLimit);
    foreseeCreation(run, &temporary);
    checkIo(CheckSite::createTemporary);
    // Written nowhere, the temporary file meets a full disk where the real
    // one would.
    openForCounting(run, &temporary, transferRecordSize);
    checkIo(CheckSite::createTemporary);
    bool removedAny =
        filterAndClose(run, &log, &temporary, roster, hooks, &tally);
    if (!removedAny) {
      settleLeftoversBeside(run, &log, options.backupGenerations, Act::foresee);
      checkIo(CheckSite::replaceLog);
    }
    showOutcome(removedAny, pass, options, tally);
    return;
  }
  // Before the temporary file's name is touched: a second run of the same
  // log stops here, having changed nothing.
  lockForRun(&log);
  checkIo(CheckSite::openLog);
  guardRemovals(&log, roster, options.removalLimit);
  createOrTruncate(run, &temporary, transferRecordSize);
  checkIo(CheckSite::createTemporary);

  bool removedAny =
      filterAndClose(run, &log, &temporary, roster, hooks, &tally);

  // A log from which nothing was removed is not rewritten, so the BBS keeps
  // the very bytes it wrote.
  bool temporaryRemains = true;
  if (removedAny) {
    temporaryRemains = replaceLog(run, &log, &temporary);
  } else {
    // What a stopped run left beside the log is settled all the same.
    settleLeftoversBeside(run, &log, options.backupGenerations, Act::remove);
    checkIo(CheckSite::replaceLog);
  }
  showOutcome(removedAny, pass, options, tally);
  if (temporaryRemains) {
    erase(&temporary);
    checkIo(CheckSite::eraseTemporary);
  }
}

}  // namespace quorvex

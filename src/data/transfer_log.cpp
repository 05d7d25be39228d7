#include "data/transfer_log.h"

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"

const TransferLogPass uploadPass = {"\\upload.dat", "upload.",
                                    "* Done cleaning Upload.Dat.."};
const TransferLogPass downloadPass = {"\\download.dat", "download.",
                                      "* Done cleaning Download.Dat.."};

namespace {

// Copies the records whose user is in the roster to the temporary file, when
// there is one; true when any was dropped.
bool filterLog(RecordFile* log, RecordFile* temporary,
               const UserRoster& roster) {
  bool removedAny = false;
  TransferRecord record;
  for (;;) {
    bool end = atEnd(log);
    checkIo(CheckSite::logAtEnd);
    if (end)
      return removedAny;
    readRecord(log, record.bytes.data());
    checkIo(CheckSite::readLogRecord);
    PString user = transferUser(record);
    if (contains(roster, upperCased(user))) {
      if (temporary != nullptr) {
        writeRecord(temporary, record.bytes.data());
        checkIo(CheckSite::writeTemporaryRecord);
      }
    } else {
      returnToColumnOne();
      write({"* cleaned -> ", user});
      removedAny = true;
    }
  }
}

// The temporary file goes to the disk before it may take the log's place,
// so that after a power cut the log is either the old one or the whole new
// one. Returns whether the temporary file's name still exists.
bool replaceLog(RecordFile* log, RecordFile* temporary) {
  bool temporaryRemains;
  replaceContents(log, temporary, &temporaryRemains);
  checkIo(CheckSite::replaceLog);
  // From here on the log is the cleaned one, whatever stops the run.
  flushDirectoryOf(log);
  checkIo(CheckSite::flushLogDirectory);
  return temporaryRemains;
}

void showOutcome(bool removedAny, const TransferLogPass& pass) {
  if (removedAny) {
    returnToColumnOne();
    writeLine({pass.doneMessage});
  } else {
    writeLine({"* No users to clean!"});
  }
}

}  // namespace

void cleanTransferLog(const PString& transferLogDir, const PString& nodeId,
                      const UserRoster& roster, const TransferLogPass& pass,
                      RunMode mode) {
  RecordFile log;
  RecordFile temporary;
  setName(&log, join(transferLogDir, pstring(pass.logFileName)));
  openExisting(&log, transferRecordSize);
  checkIo(CheckSite::openLog);
  if (mode == RunMode::dry) {
    bool removedAny = filterLog(&log, nullptr, roster);
    close(&log);
    checkIo(CheckSite::closeLog);
    showOutcome(removedAny, pass);
    return;
  }
  setName(&temporary, join(pstring(pass.tempFilePrefix), nodeId));
  createOrTruncate(&temporary, transferRecordSize);
  checkIo(CheckSite::createTemporary);

  bool removedAny = filterLog(&log, &temporary, roster);
  close(&log);
  checkIo(CheckSite::closeLog);
  if (removedAny) {
    flushToDisk(&temporary);
    checkIo(CheckSite::flushTemporary);
  }
  close(&temporary);
  checkIo(CheckSite::closeTemporary);

  // A log from which nothing was removed is not rewritten, so the BBS keeps
  // the very bytes it wrote.
  bool temporaryRemains = removedAny ? replaceLog(&log, &temporary) : true;
  showOutcome(removedAny, pass);
  if (temporaryRemains) {
    erase(&temporary);
    checkIo(CheckSite::eraseTemporary);
  }
}

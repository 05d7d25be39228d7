#include "data/replacement.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "console/run_stop.h"
#include "data/staging.h"

namespace quorvex {

namespace {

// The handle that holds the target: its file while it is open (a dry run),
// its lock once it is closed.
host::FileHandle heldHandleOf(const RecordFile& target) {
  return target.state == RecordFileState::open ? target.file : target.lock;
}

// The target's name still leads to the very file the run read, as it was:
// no other file or link was put at the name, nothing was written to it.
int checkUnchanged(const host::HostPath& finalName, const RecordFile& target) {
  host::FileStamp now;
  if (int code = checkStillOwn(finalName, heldHandleOf(target), &now))
    return code;
  return sameContent(now, target.openedAs) ? 0 : 32;
}

// A log with names besides its own would keep its old records under them.
// Only its backup, left by a run stopped before its replacement, and the
// names the run gave it in its private directory may be others. The names
// are counted as the file has them now, so that one made during the run is
// refused too, but for those that a dry run found the real run would have
// removed by now (cleared for its own files in an earlier pass, or an
// earlier backup replaced).
int refuseOtherNames(const Run& run, const Names& names,
                     const RecordFile& target, std::uint64_t ownNames = 0) {
  host::FileStamp now;
  if (int code = host::stampOfFile(heldHandleOf(target), &now))
    return code;
  if (now.links == 0)
    return 32;  // another file took its name
  std::uint64_t others =
      now.links - 1 - std::min(now.links - 1, namesForeseenCleared(run, now));
  others -= std::min(others, ownNames);
  if (others > 0 && leadsTo(names.backup, now))
    --others;
  return others == 0 ? 0 : 5;
}

// A backup's name, which the new backup takes or the older ones move from,
// may hold only an earlier backup, a plain file, and only one the run may
// replace or rename (in a sticky directory, one of another user's is not).
// The newest backup's name may hold the log itself (`log`), left so by a
// run stopped before its replacement (`isLog`): it simply stays.
int refuseBackupName(const host::HostPath& name, const host::FileStamp* log,
                     bool* isLog) {
  host::NameKind kind;
  host::FileStamp found;
  *isLog = false;
  int code = host::inspectName(name, &kind, &found);
  if (code == 2)
    return 0;
  if (code != 0)
    return code;
  if (kind != host::NameKind::plainFile)
    return 5;
  *isLog = log != nullptr && sameFile(found, *log);
  return *isLog ? 0 : host::checkMayRemove(name);
}

// The older backups move one name down.
int refuseOlderGenerations(const Names& names) {
  for (int generation = 1; generation < names.kept; ++generation) {
    bool isLog;
    if (int code =
            refuseBackupName(names.generations[generation], nullptr, &isLog))
      return code;
  }
  return 0;
}

// What a replacement of the target is refused for before it changes
// anything: the real run acts on these checks, a dry run reports them.
// `backupIsLog` tells whether the backup's name holds the log already.
int checkReplaceable(const Run& run, const Names& names,
                     const RecordFile& target, bool* backupIsLog) {
  *backupIsLog = false;
  if (int code = refuseOtherNames(run, names, target))
    return code;
  if (int code = host::checkMayCopyAttributes(heldHandleOf(target)))
    return code;
  if (int code = host::checkMayReplace(names.final))
    return code;
  if (names.kept == 0)
    return 0;
  if (int code = refuseBackupName(names.backup, &target.openedAs, backupIsLog))
    return code;
  return *backupIsLog ? 0 : refuseOlderGenerations(names);
}

int makeStaging(const Names& names, const Recorded& recorded,
                Staging* staging) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    staging->directory = stagingNameOf(names, recorded, attempt);
    nameEntriesOf(staging);
    int code = host::makePrivateDirectory(staging->directory);
    if (code != 80)
      return code;
  }
  return 5;  // every name tried was taken
}

// What the exchange brought back must be the very log the run read, as it
// was, with no names but those the run knows of.
int checkCameBack(const Run& run, const Names& names, const Staging& staging,
                  const RecordFile& target, bool backupStaged) {
  host::NameKind kind;
  host::FileStamp back;
  if (int code = host::inspectName(staging.log, &kind, &back))
    return code == 2 ? 32 : code;
  if (kind != host::NameKind::plainFile || !sameContent(back, target.openedAs))
    return 32;
  return refuseOtherNames(run, names, target, backupStaged ? 1 : 0);
}

// Where the system has no exchange: the check, then a rename from the
// private directory, as close together as they can be made.
int renameIntoPlace(const Run& run, const Names& names, const Staging& staging,
                    host::FileHandle lock, RecordFile* target,
                    bool backupStaged) {
  if (int code = checkUnchanged(names.final, *target))
    return code;
  if (int code = refuseOtherNames(run, names, *target, backupStaged ? 1 : 0))
    return code;
  if (backupStaged) {
    if (int code = placeBackup(staging, names, names.kept))
      return code;
  }
  if (host::renameNeedsTargetReleased())
    releaseLock(target);
  if (int code = host::renameOver(staging.log, names.final))
    return code;
  return checkStillOwn(names.final, lock);
}

// The cleaned file takes the log's place by an exchange: what comes back
// into the private directory is what the log's name held, where no one else
// can reach it. When that is not the log the run read, or its backup cannot
// take the backup's name, the two are exchanged back: the log's name again
// holds what it held.
int exchangeIntoPlace(const Run& run, const Names& names,
                      const Staging& staging, host::FileHandle lock,
                      RecordFile* target, bool backupStaged) {
  if (int code = checkStillOwn(staging.log, lock))
    return code;
  int code = host::exchangeNames(staging.log, names.final);
  if (code == 1)
    return renameIntoPlace(run, names, staging, lock, target, backupStaged);
  if (code != 0)
    return code;
  code = checkCameBack(run, names, staging, *target, backupStaged);
  if (code == 0)
    code = checkStillOwn(names.final, lock);
  if (code == 0 && backupStaged)
    code = placeBackup(staging, names, names.kept);
  if (code != 0)
    host::exchangeNames(staging.log, names.final);
  return code;
}

// With a backup, the old log's further name is made in the private
// directory first, from the open log itself: where the file system has no
// second names, nothing else has been staged yet.
int stageBackup(const Staging& staging, const RecordFile& target) {
  int code = host::linkFile(target.lock, staging.backup);
  // A file that lost its last name cannot be given another: another file
  // took the log's place meanwhile.
  host::FileStamp now;
  if (code == 2 && host::stampOfFile(target.lock, &now) == 0 && now.links == 0)
    code = 32;
  return code == 80 ? 32 : code;
}

// The cleaned file `file` takes the target's owner, group, access lists,
// attributes and mode only in the private directory, and goes to the disk
// with them.
int prepareInStaging(host::FileHandle file, const RecordFile& target) {
  int code = host::copyAttributes(target.lock, file);
  return code != 0 ? code : host::syncFile(file);
}

// Where the working directory is on another volume than the log, a rename
// cannot move the cleaned file: it is copied into a file of the run's own
// in the private directory, closed there once it is ready, and the
// replacement stays where it is.
int copyIntoStaging(Run* run, RecordFile* replacement, const Names& names,
                    const Staging& staging, RecordFile* target,
                    bool backupStaged, host::FileStamp* own) {
  host::FileHandle copy, copyLock;
  if (int code = createOwnFile(run, staging.log, &copy, &copyLock))
    return code;
  host::FileStamp source, made;
  std::uint64_t copied = 0;
  int code = host::stampOfFile(replacement->lock, &source);
  if (code == 0)
    code = host::copyStart(replacement->lock, copy, source.length, &copied);
  if (code == 0)
    code = host::stampOfFile(copy, &made);
  if (code == 0) {
    *own = made;
    if (copied != source.length || made.length != source.length)
      code = 32;  // something else wrote to one of the two meanwhile
  }
  if (code == 0)
    code = prepareInStaging(copy, *target);
  int closeCode = host::closeFile(copy);
  if (code == 0)
    code = closeCode;
  if (code == 0)
    code =
        exchangeIntoPlace(*run, names, staging, copyLock, target, backupStaged);
  host::releaseLock(&copyLock);
  return code;
}

// The cleaned file is moved into the private directory before it is given
// anything of the log's: in a working directory that others share, anyone
// who may rename files there could otherwise take it, or put another in its
// place, once it is no longer the run's alone.
int stageAndExchange(Run* run, RecordFile* replacement, const Names& names,
                     const Staging& staging, RecordFile* target,
                     bool backupStaged, bool* replacementRemains,
                     host::FileStamp* own) {
  if (int code = host::stampOfFile(replacement->lock, own))
    return code;
  if (backupStaged) {
    if (int code = stageBackup(staging, *target))
      return code;
  }
  // One device mounted twice: the move cannot cross from one to the other,
  // and the file is copied instead.
  int code = own->device != target->openedAs.device
                 ? 17
                 : moveOwnFile(run, replacement->fileName, replacement->lock,
                               staging.log);
  if (code == 17)
    return copyIntoStaging(run, replacement, names, staging, target,
                           backupStaged, own);
  if (code != 0)
    return code;
  *replacementRemains = false;
  if (int code = prepareInStaging(replacement->lock, *target))
    return code;
  return exchangeIntoPlace(*run, names, staging, replacement->lock, target,
                           backupStaged);
}

// The directory of a name the run built ("." for a bare name).
std::string directoryOf(const std::string& name) {
  std::size_t separator = name.find_last_of('\\');
  return separator == std::string::npos ? "." : name.substr(0, separator + 1);
}

// From another volume the replacement is copied beside the target, while
// the old log still holds its blocks: the target's volume needs room for
// the whole copy, besides what the names cleared there give back.
int foreseeCopyRoom(const Run& run, const Names& names,
                    const RecordFile& target, const RecordFile& replacement) {
  host::FileStamp working;
  if (int code = host::stampOfName(directoryOf(replacement.fileName), &working))
    return code;
  if (working.device == target.openedAs.device)
    return 0;
  std::uint64_t room = 0;
  if (int code = host::freeSpaceFor(names.final, &room))
    return code;
  std::uint64_t freed = host::roomComingBack(
      names.final, roomForeseenFreedBeside(run, names.final));
  room = room > UINT64_MAX - freed ? UINT64_MAX : room + freed;
  return replacement.length > room ? 101 : 0;
}

int replace(Run* run, RecordFile* target, RecordFile* replacement,
            int generations, bool* replacementRemains) {
  run->stagingPending = false;
  Names names;
  if (int code = namesOf(*target, generations, &names))
    return code;
  if (int code = settleLeftovers(run, names, *target, Act::remove))
    return code;
  // Before the backup is touched: a log another node replaced meanwhile
  // keeps the previous backup.
  if (int code = checkUnchanged(names.final, *target))
    return code;
  bool backupIsLog;
  if (int code = checkReplaceable(*run, names, *target, &backupIsLog))
    return code;
  bool backupStaged = generations > 0 && !backupIsLog;
  host::FileStamp cleaned;
  if (int code = host::stampOfFile(replacement->lock, &cleaned))
    return code;
  Recorded recorded{target->openedAs, cleaned.length};
  Staging staging;
  if (int code = makeStaging(names, recorded, &staging))
    return code;
  host::FileStamp own;
  int code = codeOrNoMemory([&] {
    return stageAndExchange(run, replacement, names, staging, target,
                            backupStaged, replacementRemains, &own);
  });
  if (code != 0) {
    // What did not take the log's place goes; what may be a record's only
    // copy stays, and so does all of it when there is no memory to settle
    // it with: the next run settles it then.
    codeOrNoMemory([&] {
      return settleStaging(run, names, staging, recorded, &own, Act::remove);
    });
    return code;
  }
  run->stagingLeft = std::move(staging);
  run->stagingPending = true;
  run->oldestPending = names.kept > 1;
  return 0;
}

}  // namespace

void replaceContents(Run* run, RecordFile* target, RecordFile* replacement,
                     int generations, bool* replacementRemains) {
  *replacementRemains = true;
  setPendingIoError(codeOrNoMemory([&] {
                      return replace(run, target, replacement, generations,
                                     replacementRemains);
                    }),
                    target->fileName);
}

void foreseeCreation(Run* run, RecordFile* file) {
  setPendingIoError(codeOrNoMemory([&] {
                      return clearName(run, file->fileName, Act::foresee);
                    }),
                    file->fileName);
}

void foreseeReplacement(Run* run, RecordFile* target,
                        const RecordFile& replacement, int generations) {
  setPendingIoError(
      codeOrNoMemory([&] {
        Names names;
        int code = namesOf(*target, generations, &names);
        if (code == 0)
          code = settleLeftovers(run, names, *target, Act::foresee);
        bool backupIsLog = false;
        if (code == 0)
          code = checkReplaceable(*run, names, *target, &backupIsLog);
        if (code == 0 && generations == 1 && !backupIsLog)
          foreseeRemovalOf(run, names.backup);
        if (code == 0 && !backupIsLog)
          code = foreseeShift(run, names);
        if (code == 0)
          code = host::checkMayCreate(
              stagingNameOf(names, Recorded{target->openedAs, 0}, 0));
        if (code == 0)
          code = foreseeCopyRoom(*run, names, *target, replacement);
        return code;
      }),
      target->fileName);
}

void settleLeftoversBeside(Run* run, RecordFile* target, int generations,
                           Act act) {
  setPendingIoError(
      codeOrNoMemory([&] {
        Names names;
        int code = namesOf(*target, generations, &names);
        return code != 0 ? code : settleLeftovers(run, names, *target, act);
      }),
      target->fileName);
}

void flushDirectoryOf(Run* run, RecordFile* file) {
  int code =
      codeOrNoMemory([&] { return host::syncDirectoryOf(file->fileName); });
  setPendingIoError(code, file->fileName);
  // Only once the log's new name is durable may the old log's last name go;
  // what a failure here leaves, the next run removes.
  if (code == 0 && run->stagingPending) {
    run->stagingPending = false;
    codeOrNoMemory(
        [&] { return removeStaging(run->stagingLeft, run->oldestPending); });
  }
}

}  // namespace quorvex

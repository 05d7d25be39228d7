#include "data/replacement.h"

#include <algorithm>
#include <string>

#include "console/run_stop.h"
#include "data/own_files.h"

namespace {

void setCode(int code) {
  if (code != 0)
    pendingIoError = static_cast<std::uint16_t>(code);
}

// The handle that holds the target: its file while it is open (a dry run),
// its lock once it is closed.
host::FileHandle heldHandleOf(const RecordFile& target) {
  return target.state == RecordFileState::open ? target.file : target.lock;
}

// The target's name still leads to the very file the run read, as it was:
// no other file or link was put at the name, nothing was written to it.
int checkUnchanged(const std::string& finalName, const RecordFile& target) {
  host::NameKind kind;
  host::FileStamp atName, now;
  if (int code = host::inspectName(finalName, &kind, &atName))
    return code == 2 ? 32 : code;  // taken away meanwhile
  if (int code = host::stampOfFile(heldHandleOf(target), &now))
    return code;
  return kind == host::NameKind::plainFile && sameFile(atName, now) &&
                 sameContent(now, target.openedAs)
             ? 0
             : 32;
}

// The backup of UPLOAD.DAT is UPLOAD.BAK, of upload.dat upload.bak: the
// extension becomes BAK in the case of the one it replaces.
std::string backupNameOf(const std::string& finalName) {
  std::size_t base = finalName.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = finalName.find('.', base) == std::string::npos
                        ? finalName.size()
                        : finalName.find_last_of('.');
  std::string extension = finalName.substr(std::min(dot + 1, finalName.size()));
  std::string backup = finalName.substr(0, dot) + ".";
  const char* bak = "bak";
  for (std::size_t i = 0; i < 3; ++i) {
    char model = extension.empty()
                     ? finalName[finalName.size() - 1]
                     : extension[std::min(i, extension.size() - 1)];
    bool upper = model >= 'A' && model <= 'Z';
    backup += upper ? static_cast<char>(bak[i] - 32) : bak[i];
  }
  return backup;
}

std::string backupLinkNameOf(const std::string& finalName) {
  return backupNameOf(finalName) + ".new";
}

// A log with names besides its own would keep its old records under them.
// Only its backup, left by a run stopped before its replacement, may be one.
// The names are counted as the file has them now, so that one made during
// the run is refused too, but for those that a dry run found the real run
// would have removed by now (cleared for its own files in an earlier pass,
// or an earlier backup replaced).
int refuseOtherNames(const std::string& finalName, const RecordFile& target) {
  host::FileStamp now;
  if (int code = host::stampOfFile(heldHandleOf(target), &now))
    return code;
  if (now.links == 0)
    return 32;  // another file took its name
  std::uint64_t others =
      now.links - 1 - std::min(now.links - 1, namesForeseenCleared(now));
  for (const std::string& backup :
       {backupNameOf(finalName), backupLinkNameOf(finalName)}) {
    if (others > 0 && leadsTo(backup, now))
      --others;
  }
  return others == 0 ? 0 : 5;
}

// The backup takes the place of whatever is at its name: only an earlier
// backup, a plain file, may be there, and only where the run may replace it
// (in a sticky directory, one of another user's is not).
int refuseBackupName(const std::string& finalName) {
  std::string backup = backupNameOf(finalName);
  host::NameKind kind;
  host::FileStamp found;
  int code = host::inspectName(backup, &kind, &found);
  if (code == 2)
    return 0;
  if (code != 0)
    return code;
  return kind == host::NameKind::plainFile ? host::checkMayRemove(backup) : 5;
}

// What a replacement of the target is refused for before it changes
// anything: the real run acts on these checks, a dry run reports them.
int checkReplaceable(const std::string& finalName, const RecordFile& target,
                     bool withBackup) {
  if (int code = refuseOtherNames(finalName, target))
    return code;
  if (int code = host::checkMayCopyAttributes(heldHandleOf(target)))
    return code;
  if (int code = host::checkMayReplace(finalName))
    return code;
  return withBackup ? refuseBackupName(finalName) : 0;
}

// Left so by a run stopped before its replacement: a rename onto another
// name of the same file would do nothing.
bool isBackupAlready(const std::string& finalName,
                     const host::FileStamp& read) {
  return leadsTo(backupNameOf(finalName), read);
}

// What keepBackup would meet, found without changing anything. The earlier
// backup, when there is one, is foreseen removed: its file loses that name.
int foreseeBackup(const std::string& finalName, const RecordFile& target) {
  host::FileStamp read;
  if (int code = host::stampOfFile(heldHandleOf(target), &read))
    return code;
  if (isBackupAlready(finalName, read))
    return 0;
  int code = foreseeOwnName(read, backupLinkNameOf(finalName));
  if (code == 0)
    foreseeRemovalOf(backupNameOf(finalName));
  return code;
}

// The old log stays as the backup: one more name for the file the run read,
// made from that file itself, so that it costs no copy and frees no block.
// An earlier backup goes in the same step as the new one takes its name.
int keepBackup(const std::string& finalName, const RecordFile& target) {
  host::FileStamp read;
  if (int code = host::stampOfFile(target.lock, &read))
    return code;
  if (isBackupAlready(finalName, read))
    return 0;
  std::string linkName = backupLinkNameOf(finalName);
  if (int code = linkOwnName(target.lock, linkName))
    return code;
  int code = host::renameOver(linkName, backupNameOf(finalName));
  if (code != 0)
    host::removeName(linkName);
  return code;
}

// Made the last thing before the rename, so that a record another node adds
// while the replacement is being prepared is never lost; the target's lock
// is held across the rename where the host allows it, so that no second run
// starts on the old file meanwhile. Afterwards the target's name must hold
// the new file.
int renameIntoPlace(const std::string& fromName, host::FileHandle fromLock,
                    const std::string& finalName, RecordFile* target) {
  if (int code = checkStillOwn(fromName, fromLock))
    return code;
  if (int code = checkUnchanged(finalName, *target))
    return code;
  if (int code = refuseOtherNames(finalName, *target))
    return code;
  if (host::renameNeedsTargetReleased())
    releaseLock(target);
  if (int code = host::renameOver(fromName, finalName))
    return code;
  return checkStillOwn(finalName, fromLock);
}

// The run's own file beside the target (`file`, locked through `lock`)
// takes the target's owner, group, mode and attributes only here, where no
// one but those who may change the target's directory can reach it, goes to
// the disk with them, and takes the target's place. It does not stay when
// it cannot: the target keeps every record.
int putInPlace(const std::string& besideName, host::FileHandle file,
               host::FileHandle lock, const std::string& finalName,
               RecordFile* target) {
  int code = host::copyAttributes(target->lock, file);
  if (code == 0)
    code = host::syncFile(file);
  if (code == 0)
    code = renameIntoPlace(besideName, lock, finalName, target);
  if (code != 0 && checkStillOwn(besideName, lock) == 0)
    host::removeName(besideName);
  return code;
}

// Where the working directory is on another volume than the log, a rename
// cannot move the cleaned file: it is copied into a file of the run's own
// beside the log, and the replacement stays where it is.
int copyBeside(RecordFile* replacement, const std::string& besideName,
               const std::string& finalName, RecordFile* target) {
  host::FileHandle beside, besideLock;
  if (int code = createOwnFile(besideName, &beside, &besideLock))
    return code;
  host::FileStamp source, copy;
  std::uint64_t copied = 0;
  int code = host::stampOfFile(replacement->lock, &source);
  if (code == 0)
    code = host::copyStart(replacement->lock, beside, source.length, &copied);
  if (code == 0)
    code = host::stampOfFile(beside, &copy);
  if (code == 0 && (copied != source.length || copy.length != source.length))
    code = 32;  // something else wrote to one of the two meanwhile
  if (code == 0)
    code = putInPlace(besideName, beside, besideLock, finalName, target);
  else if (checkStillOwn(besideName, besideLock) == 0)
    host::removeName(besideName);
  int closeCode = host::closeFile(beside);
  host::releaseLock(&besideLock);
  return code != 0 ? code : closeCode;
}

// The cleaned file is moved beside the log before it is given anything of
// the log's: in a working directory that others share, anyone who may
// rename files there could otherwise take it, or put another in its place,
// once it is no longer the run's alone.
int moveBeside(RecordFile* replacement, const std::string& besideName,
               const std::string& finalName, RecordFile* target,
               bool* replacementRemains) {
  int code = moveOwnFile(replacement->fileName, replacement->lock, besideName);
  if (code == 17)
    return copyBeside(replacement, besideName, finalName, target);
  if (code != 0)
    return code;
  *replacementRemains = false;
  return putInPlace(besideName, replacement->lock, replacement->lock, finalName,
                    target);
}

int replace(RecordFile* target, RecordFile* replacement, bool withBackup,
            bool* replacementRemains) {
  std::string finalName;
  host::FileStamp made;
  if (int code = host::finalNameOf(target->fileName, &finalName))
    return code;
  // Before the backup is touched: a log another node replaced meanwhile
  // keeps the previous backup.
  if (int code = checkUnchanged(finalName, *target))
    return code;
  if (int code = checkReplaceable(finalName, *target, withBackup))
    return code;
  if (withBackup) {
    if (int code = keepBackup(finalName, *target))
      return code;
  }
  if (int code = host::stampOfFile(replacement->lock, &made))
    return code;
  std::string besideName = finalName + ".new";
  if (made.device != target->openedAs.device)
    return copyBeside(replacement, besideName, finalName, target);
  // One device mounted twice: the move cannot cross from one to the other,
  // and the file is copied instead.
  return moveBeside(replacement, besideName, finalName, target,
                    replacementRemains);
}

}  // namespace

void replaceContents(RecordFile* target, RecordFile* replacement,
                     bool withBackup, bool* replacementRemains) {
  *replacementRemains = true;
  setCode(replace(target, replacement, withBackup, replacementRemains));
}

void foreseeCreation(RecordFile* file) {
  setCode(foreseeOwnFile(file->fileName));
}

void foreseeReplacement(RecordFile* target, bool withBackup) {
  std::string finalName;
  int code = host::finalNameOf(target->fileName, &finalName);
  if (code == 0)
    code = checkReplaceable(finalName, *target, withBackup);
  if (code == 0 && withBackup)
    code = foreseeBackup(finalName, *target);
  if (code == 0)
    code = foreseeOwnFile(finalName + ".new");
  setCode(code);
}

void flushDirectoryOf(RecordFile* file) {
  setCode(host::syncDirectoryOf(file->fileName));
}

#include "data/replacement.h"

#include <algorithm>
#include <string>

#include "console/run_stop.h"
#include "data/own_files.h"

namespace {

void setCode(const RecordFile* file, int code) {
  if (code != 0)
    setPendingIoError(code, file->fileName);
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

// The names a replacement works with, all made before it changes anything,
// so that once it has begun it asks for no memory: a lack of it can then
// not stop it halfway, with a file of its own left to remove.
struct Names {
  std::string final;       // where the target's name leads
  std::string beside;      // the run's own file beside the target
  std::string backup;      // UPLOAD.BAK
  std::string backupLink;  // the run's own name for the backup to be
};

int namesOf(const RecordFile& target, Names* names) {
  if (int code = host::finalNameOf(target.fileName, &names->final))
    return code;
  names->beside = names->final + ".new";
  names->backup = backupNameOf(names->final);
  names->backupLink = names->backup + ".new";
  return 0;
}

// A log with names besides its own would keep its old records under them.
// Only its backup, left by a run stopped before its replacement, may be one.
// The names are counted as the file has them now, so that one made during
// the run is refused too, but for those that a dry run found the real run
// would have removed by now (cleared for its own files in an earlier pass,
// or an earlier backup replaced).
int refuseOtherNames(const Names& names, const RecordFile& target) {
  host::FileStamp now;
  if (int code = host::stampOfFile(heldHandleOf(target), &now))
    return code;
  if (now.links == 0)
    return 32;  // another file took its name
  std::uint64_t others =
      now.links - 1 - std::min(now.links - 1, namesForeseenCleared(now));
  for (const std::string* backup : {&names.backup, &names.backupLink}) {
    if (others > 0 && leadsTo(*backup, now))
      --others;
  }
  return others == 0 ? 0 : 5;
}

// The backup takes the place of whatever is at its name: only an earlier
// backup, a plain file, may be there, and only where the run may replace it
// (in a sticky directory, one of another user's is not).
int refuseBackupName(const Names& names) {
  const std::string& backup = names.backup;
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
int checkReplaceable(const Names& names, const RecordFile& target,
                     bool withBackup) {
  if (int code = refuseOtherNames(names, target))
    return code;
  if (int code = host::checkMayCopyAttributes(heldHandleOf(target)))
    return code;
  if (int code = host::checkMayReplace(names.final))
    return code;
  return withBackup ? refuseBackupName(names) : 0;
}

// Left so by a run stopped before its replacement: a rename onto another
// name of the same file would do nothing.
bool isBackupAlready(const Names& names, const host::FileStamp& read) {
  return leadsTo(names.backup, read);
}

// What keepBackup would meet, found without changing anything. The earlier
// backup, when there is one, is foreseen removed: its file loses that name.
int foreseeBackup(const Names& names, const RecordFile& target) {
  host::FileStamp read;
  if (int code = host::stampOfFile(heldHandleOf(target), &read))
    return code;
  if (isBackupAlready(names, read))
    return 0;
  int code = foreseeOwnName(read, names.backupLink);
  if (code == 0)
    foreseeRemovalOf(names.backup);
  return code;
}

// The old log stays as the backup: one more name for the file the run read,
// made from that file itself, so that it costs no copy and frees no block.
// An earlier backup goes in the same step as the new one takes its name.
int keepBackup(const Names& names, const RecordFile& target) {
  host::FileStamp read;
  if (int code = host::stampOfFile(target.lock, &read))
    return code;
  if (isBackupAlready(names, read))
    return 0;
  if (int code = linkOwnName(target.lock, names.backupLink))
    return code;
  int code = codeOrNoMemory(
      [&] { return host::renameOver(names.backupLink, names.backup); });
  if (code != 0)
    host::removeName(names.backupLink);
  return code;
}

// Made the last thing before the rename, so that a record another node adds
// while the replacement is being prepared is never lost; the target's lock
// is held across the rename where the host allows it, so that no second run
// starts on the old file meanwhile. Afterwards the target's name must hold
// the new file.
int renameIntoPlace(const Names& names, host::FileHandle besideLock,
                    RecordFile* target) {
  if (int code = checkStillOwn(names.beside, besideLock))
    return code;
  if (int code = checkUnchanged(names.final, *target))
    return code;
  if (int code = refuseOtherNames(names, *target))
    return code;
  if (host::renameNeedsTargetReleased())
    releaseLock(target);
  if (int code = host::renameOver(names.beside, names.final))
    return code;
  return checkStillOwn(names.final, besideLock);
}

// The run's own file beside the target (`file`, locked through `lock`)
// takes the target's owner, group, mode and attributes only here, where no
// one but those who may change the target's directory can reach it, goes to
// the disk with them, and takes the target's place. It does not stay when
// it cannot: the target keeps every record.
int putInPlace(const Names& names, host::FileHandle file, host::FileHandle lock,
               RecordFile* target) {
  int code = codeOrNoMemory([&] {
    int code = host::copyAttributes(target->lock, file);
    if (code == 0)
      code = host::syncFile(file);
    return code != 0 ? code : renameIntoPlace(names, lock, target);
  });
  if (code != 0 && checkStillOwn(names.beside, lock) == 0)
    host::removeName(names.beside);
  return code;
}

// Where the working directory is on another volume than the log, a rename
// cannot move the cleaned file: it is copied into a file of the run's own
// beside the log, and the replacement stays where it is.
int copyBeside(RecordFile* replacement, const Names& names,
               RecordFile* target) {
  host::FileHandle beside, besideLock;
  if (int code = createOwnFile(names.beside, &beside, &besideLock))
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
    code = putInPlace(names, beside, besideLock, target);
  else if (checkStillOwn(names.beside, besideLock) == 0)
    host::removeName(names.beside);
  int closeCode = host::closeFile(beside);
  host::releaseLock(&besideLock);
  return code != 0 ? code : closeCode;
}

// The cleaned file is moved beside the log before it is given anything of
// the log's: in a working directory that others share, anyone who may
// rename files there could otherwise take it, or put another in its place,
// once it is no longer the run's alone.
int moveBeside(RecordFile* replacement, const Names& names, RecordFile* target,
               bool* replacementRemains) {
  int code =
      moveOwnFile(replacement->fileName, replacement->lock, names.beside);
  if (code == 17)
    return copyBeside(replacement, names, target);
  if (code != 0)
    return code;
  *replacementRemains = false;
  return putInPlace(names, replacement->lock, replacement->lock, target);
}

// The directory of a name the run built ("." for a bare name).
std::string directoryOf(const std::string& name) {
  std::size_t separator = name.find_last_of('\\');
  return separator == std::string::npos ? "." : name.substr(0, separator + 1);
}

// From another volume the replacement is copied beside the target, while
// the old log still holds its blocks: the target's volume needs room for
// the whole copy, besides what the copy's name gives back.
int foreseeCopyRoom(const Names& names, const RecordFile& target,
                    const RecordFile& replacement) {
  host::FileStamp working;
  if (int code = host::stampOfName(directoryOf(replacement.fileName), &working))
    return code;
  if (working.device == target.openedAs.device)
    return 0;
  std::uint64_t room = 0;
  if (int code = host::freeSpaceFor(names.beside, &room))
    return code;
  std::uint64_t freed =
      host::roomComingBack(names.beside, roomForeseenFreedBeside(names.beside));
  room = room > UINT64_MAX - freed ? UINT64_MAX : room + freed;
  return replacement.length > room ? 101 : 0;
}

int replace(RecordFile* target, RecordFile* replacement, bool withBackup,
            bool* replacementRemains) {
  Names names;
  host::FileStamp made;
  if (int code = namesOf(*target, &names))
    return code;
  // Before the backup is touched: a log another node replaced meanwhile
  // keeps the previous backup.
  if (int code = checkUnchanged(names.final, *target))
    return code;
  if (int code = checkReplaceable(names, *target, withBackup))
    return code;
  if (withBackup) {
    if (int code = keepBackup(names, *target))
      return code;
  }
  if (int code = host::stampOfFile(replacement->lock, &made))
    return code;
  if (made.device != target->openedAs.device)
    return copyBeside(replacement, names, target);
  // One device mounted twice: the move cannot cross from one to the other,
  // and the file is copied instead.
  return moveBeside(replacement, names, target, replacementRemains);
}

}  // namespace

void replaceContents(RecordFile* target, RecordFile* replacement,
                     bool withBackup, bool* replacementRemains) {
  *replacementRemains = true;
  setCode(target, codeOrNoMemory([&] {
            return replace(target, replacement, withBackup, replacementRemains);
          }));
}

void foreseeCreation(RecordFile* file) {
  setCode(file, codeOrNoMemory([&] { return foreseeOwnFile(file->fileName); }));
}

void foreseeReplacement(RecordFile* target, const RecordFile& replacement,
                        bool withBackup) {
  setCode(target, codeOrNoMemory([&] {
            Names names;
            int code = namesOf(*target, &names);
            if (code == 0)
              code = checkReplaceable(names, *target, withBackup);
            if (code == 0 && withBackup)
              code = foreseeBackup(names, *target);
            if (code == 0)
              code = foreseeOwnFile(names.beside);
            if (code == 0)
              code = foreseeCopyRoom(names, *target, replacement);
            return code;
          }));
}

void flushDirectoryOf(RecordFile* file) {
  setCode(file, codeOrNoMemory(
                    [&] { return host::syncDirectoryOf(file->fileName); }));
}

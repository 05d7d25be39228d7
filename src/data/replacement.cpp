// How a cleaned file takes the place of a log: the same rules on every host,
// over the host's small file calls.
#include <algorithm>
#include <string>

#include "console/run_stop.h"
#include "data/own_files.h"
#include "data/record_file.h"

namespace {

void setCode(int code) {
  if (code != 0)
    pendingIoError = static_cast<std::uint16_t>(code);
}

bool sameContent(const host::FileStamp& a, const host::FileStamp& b) {
  return a.device == b.device && a.identity == b.identity &&
         a.length == b.length && a.modified == b.modified;
}

// The target's name still leads to the very file the run read, as it was.
int checkUnchanged(const std::string& finalName, const RecordFile& target) {
  host::FileStamp now;
  if (int code = host::stampOfName(finalName, &now))
    return code;
  return sameContent(now, target.openedAs) ? 0 : 32;
}

// Made the last thing before the rename, so that a record another node adds
// while the replacement is being prepared is never lost. The target's lock
// goes just before the rename: a host may refuse to put a file in the place
// of one that is still open, and a run that takes the lock from here on
// finds the target replaced when it comes to its own check.
int renameIntoPlace(const std::string& fromName, host::FileHandle fromLock,
                    const std::string& finalName, RecordFile* target) {
  if (int code = checkStillOwn(fromName, fromLock))
    return code;
  if (int code = checkUnchanged(finalName, *target))
    return code;
  releaseLock(target);
  return host::renameOver(fromName, finalName);
}

// Where the working directory is on another volume than the log, a rename
// cannot move the cleaned file: it is copied into a file of the run's own
// beside the log, made durable, and that is renamed into place. The copy
// takes its attributes from the replacement, which has the target's by now.
int copyBesideAndRename(RecordFile* replacement, const std::string& finalName,
                        RecordFile* target) {
  std::string besideName = finalName + ".new";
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
    code = host::copyAttributes(replacement->lock, beside);
  if (code == 0)
    code = host::syncFile(beside);
  int closeCode = host::closeFile(beside);
  if (code == 0)
    code = closeCode;
  if (code == 0)
    code = renameIntoPlace(besideName, besideLock, finalName, target);
  if (code != 0 && checkStillOwn(besideName, besideLock) == 0)
    host::removeName(besideName);
  host::releaseLock(&besideLock);
  return code;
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

bool holdsTarget(const std::string& name, const RecordFile& target) {
  host::NameKind kind;
  host::FileStamp found;
  return host::inspectName(name, &kind, &found) == 0 &&
         kind == host::NameKind::plainFile &&
         found.device == target.openedAs.device &&
         found.identity == target.openedAs.identity;
}

// A log with names besides its own would keep its old records under them.
// Only its backup, left by a run stopped before its replacement, may be one.
int refuseOtherNames(const std::string& finalName, const RecordFile& target) {
  std::uint64_t others = target.openedAs.links - 1;
  for (const std::string& backup :
       {backupNameOf(finalName), backupLinkNameOf(finalName)}) {
    if (others > 0 && holdsTarget(backup, target))
      --others;
  }
  return others == 0 ? 0 : 5;
}

// The old log stays as the backup: one more name for its file, so that it
// costs no copy and frees no block. An earlier backup goes in the same step
// as the new one takes its name.
int keepBackup(const std::string& finalName, const RecordFile& target) {
  // Left so by a run stopped before its replacement: a rename onto another
  // name of the same file would do nothing.
  if (holdsTarget(backupNameOf(finalName), target))
    return 0;
  std::string linkName = backupLinkNameOf(finalName);
  if (int code = linkOwnName(finalName, target.openedAs, linkName))
    return code;
  int code = host::renameOver(linkName, backupNameOf(finalName));
  if (code != 0)
    host::removeName(linkName);
  return code;
}

int replace(RecordFile* target, RecordFile* replacement, bool withBackup,
            bool* replacementRemains) {
  std::string finalName;
  host::FileStamp made;
  if (int code = host::finalNameOf(target->fileName, &finalName))
    return code;
  if (int code = refuseOtherNames(finalName, *target))
    return code;
  if (withBackup) {
    if (int code = keepBackup(finalName, *target))
      return code;
  }
  if (int code = host::stampOfFile(replacement->lock, &made))
    return code;
  if (made.device != target->openedAs.device)
    return copyBesideAndRename(replacement, finalName, target);
  int code = renameIntoPlace(replacement->fileName, replacement->lock,
                             finalName, target);
  if (code == 0)
    *replacementRemains = false;
  if (code != 17)
    return code;
  // One device mounted twice: the rename cannot cross from one to the other.
  return copyBesideAndRename(replacement, finalName, target);
}

}  // namespace

void giveAttributesOf(RecordFile* target, RecordFile* replacement) {
  setCode(host::copyAttributes(target->lock, replacement->lock));
}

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
    code = refuseOtherNames(finalName, *target);
  if (code == 0)
    code = host::checkMayCopyAttributes(target->file);
  if (code == 0)
    code = foreseeOwnFile(finalName + ".new");
  if (code == 0 && withBackup)
    code = foreseeOwnFile(backupLinkNameOf(finalName));
  setCode(code);
}

void flushDirectoryOf(RecordFile* file) {
  setCode(host::syncDirectoryOf(file->fileName));
}

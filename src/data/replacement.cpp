// How a cleaned file takes the place of a log: the same rules on every host,
// over the host's small file calls.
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

int replace(RecordFile* target, RecordFile* replacement,
            bool* replacementRemains) {
  if (target->openedAs.links > 1)
    return 5;
  std::string finalName;
  host::FileStamp made;
  if (int code = host::finalNameOf(target->fileName, &finalName))
    return code;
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
                     bool* replacementRemains) {
  *replacementRemains = true;
  setCode(replace(target, replacement, replacementRemains));
}

void flushDirectoryOf(RecordFile* file) {
  setCode(host::syncDirectoryOf(file->fileName));
}

#include "data/own_files.h"

#include <algorithm>
#include <cstddef>

namespace quorvex {

namespace {

// The time tells a data file from a later file that the system gave the
// identity of one that is gone.
bool isDataFile(const Run& run, const host::FileStamp& stamp) {
  return std::any_of(
      run.dataFiles.begin(), run.dataFiles.begin() + run.dataFileCount,
      [&](const host::FileStamp& data) {
        return sameFile(data, stamp) && data.modified == stamp.modified;
      });
}

// Why the run may not remove what the name holds: 0 when it may try.
int refusalOf(const Run& run, host::NameKind kind,
              const host::FileStamp& found) {
  if (kind != host::NameKind::plainFile || found.readOnly ||
      isDataFile(run, found))
    return 5;
  return 0;
}

// Takes the lock of what is at the name, found there as `found`, and then
// removes the name when `removes`, else only gives the lock back (what a dry
// run does). 32 when another run holds that file, or put another one at the
// name meanwhile. The lock is taken for a removal so that a run that is
// creating the file at this moment finds out (its own check then fails).
int lockAtName(const host::AnyName& name, const host::FileStamp& found,
               bool removes) {
  host::FileHandle probe;
  if (int code = host::openToInspect(name, &probe))
    return code;
  host::FileStamp opened;
  int code = host::stampOfFile(probe, &opened);
  if (code == 0 && !sameFile(opened, found))
    code = 32;  // another run is at work on this name
  host::FileHandle lock;
  if (code == 0 && (code = host::lockFile(probe, &lock)) == 0) {
    if (removes)
      code = host::removeName(name);
    host::releaseLock(&lock);
  }
  host::closeFile(probe);
  return code;
}

std::string directoryPartOf(const std::string& name) {
  std::size_t separator = name.find_last_of("\\/:");
  return separator == std::string::npos ? "" : name.substr(0, separator + 1);
}

}  // namespace

void rememberDataFile(Run* run, const host::FileStamp& stamp) {
  if (isDataFile(*run, stamp))
    return;
  run->dataFiles[run->nextDataFile] = stamp;
  run->nextDataFile = (run->nextDataFile + 1) % run->dataFiles.size();
  run->dataFileCount = std::min(run->dataFileCount + 1, run->dataFiles.size());
}

int clearName(Run* run, const host::AnyName& name, Act act) {
  host::NameKind kind;
  host::FileStamp found;
  int code = host::inspectName(name, &kind, &found);
  if (code == 2)
    return act == Act::foresee ? host::checkMayCreate(name) : 0;
  if (code == 0)
    code = refusalOf(*run, kind, found);
  // A dry run asks for the right to remove that the removal would use.
  if (code == 0 && act == Act::foresee)
    code = host::checkMayRemove(name);
  if (code == 0)
    code = lockAtName(name, found, act == Act::remove);
  if (code == 0 && act == Act::foresee)
    foreseeRemovalOf(run, name);
  return code;
}

int createOwnFile(Run* run, const host::AnyName& name, host::FileHandle* file,
                  host::FileHandle* lock) {
  if (int code = clearName(run, name, Act::remove))
    return code;
  int code = host::createExclusive(name, file);
  if (code == 80)
    return 32;  // another run created it since it was cleared
  if (code != 0)
    return code;
  code = host::lockFile(*file, lock);
  if (code == 0 && (code = checkStillOwn(name, *lock)) != 0)
    host::releaseLock(lock);
  if (code != 0)
    host::closeFile(*file);
  return code;
}

bool sameFile(const host::FileStamp& a, const host::FileStamp& b) {
  return a.device == b.device && a.identity == b.identity;
}

bool sameContent(const host::FileStamp& a, const host::FileStamp& b) {
  return sameFile(a, b) && a.length == b.length && a.modified == b.modified;
}

bool leadsTo(const host::AnyName& name, const host::FileStamp& file) {
  host::NameKind kind;
  host::FileStamp found;
  return host::inspectName(name, &kind, &found) == 0 &&
         kind == host::NameKind::plainFile && sameFile(found, file);
}

int moveOwnFile(Run* run, const host::AnyName& from, host::FileHandle lock,
                const host::AnyName& to) {
  if (int code = checkStillOwn(from, lock))
    return code;
  if (int code = clearName(run, to, Act::remove))
    return code;
  if (int code = host::renameOver(from, to))
    return code;
  int code = checkStillOwn(to, lock);
  if (code != 0)
    host::removeName(to);
  return code;
}

void foreseeRemovalOf(Run* run, const host::AnyName& name) {
  run->clearedNames[run->clearedNameCount++ % run->clearedNames.size()] =
      name.text;
}

std::uint64_t namesForeseenCleared(const Run& run,
                                   const host::FileStamp& file) {
  return std::count_if(run.clearedNames.begin(), run.clearedNames.end(),
                       [&](const std::string& name) {
                         return !name.empty() && leadsTo(name, file);
                       });
}

void followEarlierPass(Run* later, const Run& earlier, const Run& start) {
  Run followed = earlier;
  for (std::size_t i = 0; i < later->dataFileCount; ++i)
    rememberDataFile(&followed, later->dataFiles[i]);
  // The names the later pass added since it started, as many of the last of
  // them as its ring still holds.
  std::size_t size = later->clearedNames.size();
  std::size_t added =
      std::min(later->clearedNameCount - start.clearedNameCount, size);
  for (std::size_t i = later->clearedNameCount - added;
       i < later->clearedNameCount; ++i)
    foreseeRemovalOf(&followed, later->clearedNames[i % size]);
  followed.stagingLeft = std::move(later->stagingLeft);
  followed.stagingPending = later->stagingPending;
  followed.oldestPending = later->oldestPending;
  *later = std::move(followed);
}

int checkStillOwn(const host::AnyName& name, host::FileHandle lock,
                  host::FileStamp* held) {
  host::NameKind kind;
  host::FileStamp atName, stamp;
  if (int code = host::inspectName(name, &kind, &atName))
    return code == 2 ? 32 : code;  // taken away meanwhile
  if (int code = host::stampOfFile(lock, &stamp))
    return code;
  if (held != nullptr)
    *held = stamp;
  return kind == host::NameKind::plainFile && sameFile(atName, stamp) ? 0 : 32;
}

std::uint64_t roomForeseenFreedBeside(const Run& run,
                                      const host::AnyName& name) {
  std::uint64_t room = 0;
  for (const std::string& cleared : run.clearedNames) {
    host::NameKind kind;
    host::FileStamp found;
    // A file with another name keeps its blocks when this one goes.
    if (!cleared.empty() &&
        directoryPartOf(cleared) == directoryPartOf(name.text) &&
        host::inspectName(cleared, &kind, &found) == 0 &&
        kind == host::NameKind::plainFile && found.links == 1)
      room += found.allocated;
  }
  return room;
}

}  // namespace quorvex

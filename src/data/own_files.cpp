#include "data/own_files.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// The node configuration, users.dat and the two logs; the latest ones where
// one process makes many runs.
std::array<host::FileStamp, 8> dataFiles;
std::size_t dataFileCount = 0;
std::size_t nextDataFile = 0;

// The names a dry run found that the real run would remove (clearing them
// for files of its own, or replacing an earlier backup), which the real run
// has removed by the time a later step counts the names of a file; the
// latest ones where one process makes many runs.
std::array<std::string, 8> clearedNames;
std::size_t nextClearedName = 0;

// The time tells a data file from a later file that the system gave the
// identity of one that is gone.
bool isDataFile(const host::FileStamp& stamp) {
  return std::any_of(dataFiles.begin(), dataFiles.begin() + dataFileCount,
                     [&](const host::FileStamp& data) {
                       return sameFile(data, stamp) &&
                              data.modified == stamp.modified;
                     });
}

// Why the run may not remove what the name holds: 0 when it may try.
int refusalOf(host::NameKind kind, const host::FileStamp& found) {
  if (kind != host::NameKind::plainFile || found.readOnly || isDataFile(found))
    return 5;
  return 0;
}

// Takes the lock of what is at the name, found there as `found`, and then
// removes the name when `removes`, else only gives the lock back (what a dry
// run does). 32 when another run holds that file, or put another one at the
// name meanwhile. The lock is taken for a removal so that a run that is
// creating the file at this moment finds out (its own check then fails).
int lockAtName(const std::string& name, const host::FileStamp& found,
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

int clearName(const std::string& name) {
  host::NameKind kind;
  host::FileStamp found;
  int code = host::inspectName(name, &kind, &found);
  if (code == 2)
    return 0;
  if (code != 0)
    return code;
  if ((code = refusalOf(kind, found)) != 0)
    return code;
  return lockAtName(name, found, true);
}

std::string directoryPartOf(const std::string& name) {
  std::size_t separator = name.find_last_of("\\/:");
  return separator == std::string::npos ? "" : name.substr(0, separator + 1);
}

}  // namespace

void rememberDataFile(const host::FileStamp& stamp) {
  if (isDataFile(stamp))
    return;
  dataFiles[nextDataFile] = stamp;
  nextDataFile = (nextDataFile + 1) % dataFiles.size();
  dataFileCount = std::min(dataFileCount + 1, dataFiles.size());
}

int createOwnFile(const std::string& name, host::FileHandle* file,
                  host::FileHandle* lock) {
  if (int code = clearName(name))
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

bool leadsTo(const std::string& name, const host::FileStamp& file) {
  host::NameKind kind;
  host::FileStamp found;
  return host::inspectName(name, &kind, &found) == 0 &&
         kind == host::NameKind::plainFile && sameFile(found, file);
}

int moveOwnFile(const std::string& from, host::FileHandle lock,
                const std::string& to) {
  if (int code = checkStillOwn(from, lock))
    return code;
  if (int code = clearName(to))
    return code;
  if (int code = host::renameOver(from, to))
    return code;
  int code = checkStillOwn(to, lock);
  if (code != 0)
    host::removeName(to);
  return code;
}

int foreseeOwnFile(const std::string& name) {
  host::NameKind kind;
  host::FileStamp found;
  int code = host::inspectName(name, &kind, &found);
  if (code == 2)
    return host::checkMayCreate(name);
  if (code == 0)
    code = refusalOf(kind, found);
  if (code == 0)
    code = host::checkMayRemove(name);
  if (code == 0)
    code = lockAtName(name, found, false);
  if (code == 0)
    foreseeRemovalOf(name);
  return code;
}

void foreseeRemovalOf(const std::string& name) {
  clearedNames[nextClearedName] = name;
  nextClearedName = (nextClearedName + 1) % clearedNames.size();
}

std::uint64_t namesForeseenCleared(const host::FileStamp& file) {
  return std::count_if(clearedNames.begin(), clearedNames.end(),
                       [&](const std::string& name) {
                         return !name.empty() && leadsTo(name, file);
                       });
}

int checkStillOwn(const std::string& name, host::FileHandle lock) {
  host::NameKind kind;
  host::FileStamp atName, held;
  if (int code = host::inspectName(name, &kind, &atName))
    return code == 2 ? 32 : code;
  if (int code = host::stampOfFile(lock, &held))
    return code;
  return kind == host::NameKind::plainFile && sameFile(atName, held) ? 0 : 32;
}

std::uint64_t roomForeseenFreedBeside(const std::string& name) {
  std::uint64_t room = 0;
  for (const std::string& cleared : clearedNames) {
    host::NameKind kind;
    host::FileStamp found;
    // A file with another name keeps its blocks when this one goes.
    if (!cleared.empty() && directoryPartOf(cleared) == directoryPartOf(name) &&
        host::inspectName(cleared, &kind, &found) == 0 &&
        kind == host::NameKind::plainFile && found.links == 1)
      room += found.allocated;
  }
  return room;
}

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

bool sameFile(const host::FileStamp& a, const host::FileStamp& b) {
  return a.device == b.device && a.identity == b.identity;
}

// The time tells a data file from a later file that the system gave the
// identity of one that is gone.
bool isDataFile(const host::FileStamp& stamp) {
  for (std::size_t i = 0; i < dataFileCount; ++i) {
    if (sameFile(dataFiles[i], stamp) &&
        dataFiles[i].modified == stamp.modified)
      return true;
  }
  return false;
}

// Why the run may not remove what the name holds: 0 when it may try.
int refusalOf(host::NameKind kind, const host::FileStamp& found) {
  if (kind != host::NameKind::plainFile || found.readOnly || isDataFile(found))
    return 5;
  return 0;
}

// Removes what is at the name, as long as it is a plain file that no other
// run holds and that the run does not read. Its lock is taken for the
// removal, so that a run that is creating the file at this moment finds out
// (its own check then fails).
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
  host::FileHandle probe;
  if ((code = host::openToInspect(name, &probe)) != 0)
    return code;
  host::FileStamp opened;
  code = host::stampOfFile(probe, &opened);
  if (code == 0 && !sameFile(opened, found))
    code = 32;  // another run is at work on this name
  host::FileHandle lock;
  if (code == 0 && (code = host::lockFile(probe, &lock)) == 0) {
    code = host::removeName(name);
    host::releaseLock(&lock);
  }
  host::closeFile(probe);
  return code;
}

}  // namespace

void rememberDataFile(const host::FileStamp& stamp) {
  if (isDataFile(stamp))
    return;
  dataFiles[nextDataFile] = stamp;
  nextDataFile = (nextDataFile + 1) % dataFiles.size();
  dataFileCount = std::max(dataFileCount,
                           nextDataFile == 0 ? dataFiles.size() : nextDataFile);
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

int clearOwnName(const std::string& name) {
  return clearName(name);
}

int linkOwnName(host::FileHandle file, const std::string& name) {
  host::NameKind kind;
  host::FileStamp found, held;
  int code = host::inspectName(name, &kind, &found);
  if (code == 0 && (code = host::stampOfFile(file, &held)) != 0)
    return code;
  if (code == 0 && kind == host::NameKind::plainFile && sameFile(found, held))
    code = host::removeName(name);
  else if (code == 0 || code == 2)
    code = clearName(name);
  if (code != 0)
    return code;
  code = host::linkFile(file, name);
  if (code != 0)
    return code == 80 ? 32 : code;
  return checkStillOwn(name, file);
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
  return code != 0 ? code : host::checkMayRemove(name);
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

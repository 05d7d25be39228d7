#include "data/replacement.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The newest backup of UPLOAD.DAT is UPLOAD.BAK, of upload.dat upload.bak,
// the older ones UPLOAD.BK1 to UPLOAD.BK8: the extension becomes BAK or BKn
// in the case of the one it replaces, names a DOS program can open.
std::string backupNameOf(const std::string& finalName, int generation) {
  std::size_t base = finalName.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = finalName.find('.', base) == std::string::npos
                        ? finalName.size()
                        : finalName.find_last_of('.');
  std::string extension = finalName.substr(std::min(dot + 1, finalName.size()));
  std::string backup = finalName.substr(0, dot) + ".";
  char bak[] = {'b', generation == 0 ? 'a' : 'k',
                generation == 0 ? 'k' : static_cast<char>('0' + generation)};
  for (std::size_t i = 0; i < 3; ++i) {
    char model = extension.empty()
                     ? finalName[finalName.size() - 1]
                     : extension[std::min(i, extension.size() - 1)];
    bool upper = model >= 'A' && model <= 'Z';
    bool letter = bak[i] >= 'a' && bak[i] <= 'z';
    backup += upper && letter ? static_cast<char>(bak[i] - 32) : bak[i];
  }
  return backup;
}

// UPLOAD.BAK and UPLOAD.BK1 to UPLOAD.BK8.
constexpr int mostGenerations = 9;

// The names a replacement works with, all made before it changes anything,
// so that once it has begun it asks for no memory: a lack of it can then
// not stop it halfway, with a file of its own left to remove.
struct Names {
  std::string final;   // where the target's name leads
  std::string backup;  // UPLOAD.BAK
  // UPLOAD.BAK, UPLOAD.BK1 to UPLOAD.BK8: the newest backup first.
  std::string generations[mostGenerations];
  // How many of them the run keeps: 0 without a backup.
  int kept = 0;
  std::string directory;      // the target's directory, its separator included
  std::string stagingPrefix;  // ".UPLOAD.DAT.": the run's private directories
};

int namesOf(const RecordFile& target, int kept, Names* names) {
  if (int code = host::finalNameOf(target.fileName, &names->final))
    return code;
  std::size_t base = names->final.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  for (int generation = 0; generation < mostGenerations; ++generation)
    names->generations[generation] = backupNameOf(names->final, generation);
  names->backup = names->generations[0];
  names->kept = kept;
  names->directory = names->final.substr(0, base);
  names->stagingPrefix = "." + names->final.substr(base) + ".";
  return 0;
}

// A private directory of the run's own beside the target, and the names it
// holds: the cleaned file until it is exchanged with the target (the old
// log from then on), the further name of the old log that is to become its
// backup, and the oldest backup, which the older ones' shift pushes out. Its
// own name records the identity and the length of the log the run read and the
// length of the cleaned file, so that the next run can tell what a stop left in
// it.
struct Staging {
  std::string directory;
  std::string log;
  std::string backup;
  std::string oldest;
};

// What a private directory's name records.
struct Recorded {
  host::FileStamp read;  // the log's device, identity and length
  std::uint64_t cleanedLength = 0;
};

void nameEntriesOf(Staging* staging) {
  char separator = staging->directory.find('\\') != std::string::npos &&
                           staging->directory.find('/') == std::string::npos
                       ? '\\'
                       : '/';
  staging->log = staging->directory + separator + "log";
  staging->backup = staging->directory + separator + "backup";
  staging->oldest = staging->directory + separator + "oldest";
}

std::string hexOf(std::uint64_t value) {
  const char* digits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// Not to be guessed ahead of the run, so that no one can take each name it
// would try first; a name taken anyway is passed over.
std::uint64_t tokenFor(int attempt) {
  static int seed;
  std::uint64_t mixed = host::monotonicMilliseconds() ^
                        reinterpret_cast<std::uintptr_t>(&seed) ^
                        (static_cast<std::uint64_t>(attempt) << 48);
  mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
  mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
  return mixed ^ (mixed >> 31);
}

std::string stagingNameOf(const Names& names, const Recorded& recorded,
                          int attempt) {
  return names.directory + names.stagingPrefix + hexOf(recorded.read.identity) +
         "-" + std::to_string(recorded.read.length) + "-" +
         std::to_string(recorded.cleanedLength) + "." +
         hexOf(tokenFor(attempt));
}

// Letters a to z taken as A to Z: a file system that ignores their case
// may show the run's names in another.
bool sameLetters(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return upper(x) == upper(y); });
}

// A number of `digits` at `at` up to the `end` character, which must follow
// it; `at` moves past that character.
bool numberAt(const std::string& name, std::size_t* at, char end, unsigned base,
              std::uint64_t* value) {
  std::size_t stop = name.find(end, *at);
  if (stop == std::string::npos || stop == *at)
    return false;
  *value = 0;
  for (std::size_t i = *at; i < stop; ++i) {
    char c = name[i];
    int digit = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0)
      return false;
    *value = *value * base + static_cast<std::uint64_t>(digit);
  }
  *at = stop + 1;
  return true;
}

// What a private directory's name records (the log's device is the
// directory's), when it is one of the run's kind for this log.
bool parseStagingName(const Names& names, const std::string& name,
                      std::uint64_t device, Recorded* recorded) {
  std::size_t at = names.stagingPrefix.size();
  if (!sameLetters(std::string_view(name).substr(0, at), names.stagingPrefix))
    return false;
  recorded->read.device = device;
  return numberAt(name, &at, '-', 16, &recorded->read.identity) &&
         numberAt(name, &at, '-', 10, &recorded->read.length) &&
         numberAt(name, &at, '.', 10, &recorded->cleanedLength) &&
         at < name.size();
}

// A log with names besides its own would keep its old records under them.
// Only its backup, left by a run stopped before its replacement, and the
// names the run gave it in its private directory may be others. The names
// are counted as the file has them now, so that one made during the run is
// refused too, but for those that a dry run found the real run would have
// removed by now (cleared for its own files in an earlier pass, or an
// earlier backup replaced).
int refuseOtherNames(const Names& names, const RecordFile& target,
                     std::uint64_t ownNames = 0) {
  host::FileStamp now;
  if (int code = host::stampOfFile(heldHandleOf(target), &now))
    return code;
  if (now.links == 0)
    return 32;  // another file took its name
  std::uint64_t others =
      now.links - 1 - std::min(now.links - 1, namesForeseenCleared(now));
  others -= std::min(others, ownNames);
  if (others > 0 && leadsTo(names.backup, now))
    --others;
  return others == 0 ? 0 : 5;
}

// The backup takes the place of whatever is at its name: only an earlier
// backup, a plain file, may be there, and only where the run may replace it
// (in a sticky directory, one of another user's is not). The log itself may
// be there already, left so by a run stopped before its replacement
// (`isLog`): it simply stays.
int refuseBackupName(const Names& names, const RecordFile& target,
                     bool* isLog) {
  const std::string& backup = names.backup;
  host::NameKind kind;
  host::FileStamp found;
  *isLog = false;
  int code = host::inspectName(backup, &kind, &found);
  if (code == 2)
    return 0;
  if (code != 0)
    return code;
  if (kind != host::NameKind::plainFile)
    return 5;
  *isLog = sameFile(found, target.openedAs);
  return *isLog ? 0 : host::checkMayRemove(backup);
}

// The older backups move one name down: each kept name may hold only a
// plain file, one the run may rename (in a sticky directory, not one of
// another user's).
int refuseOlderGenerations(const Names& names) {
  for (int generation = 1; generation < names.kept; ++generation) {
    host::NameKind kind;
    host::FileStamp found;
    const std::string& name = names.generations[generation];
    int code = host::inspectName(name, &kind, &found);
    if (code == 2)
      continue;
    if (code == 0 && kind != host::NameKind::plainFile)
      code = 5;
    if (code == 0)
      code = host::checkMayRemove(name);
    if (code != 0)
      return code;
  }
  return 0;
}

// What a replacement of the target is refused for before it changes
// anything: the real run acts on these checks, a dry run reports them.
// `backupIsLog` tells whether the backup's name holds the log already.
int checkReplaceable(const Names& names, const RecordFile& target,
                     bool* backupIsLog) {
  *backupIsLog = false;
  if (int code = refuseOtherNames(names, target))
    return code;
  if (int code = host::checkMayCopyAttributes(heldHandleOf(target)))
    return code;
  if (int code = host::checkMayReplace(names.final))
    return code;
  if (names.kept == 0)
    return 0;
  if (int code = refuseBackupName(names, target, backupIsLog))
    return code;
  return *backupIsLog ? 0 : refuseOlderGenerations(names);
}

// The old log's further name takes the backup's: by a rename that replaces
// nothing where no backup is there, else by an exchange, which brings the
// earlier backup back into the private directory, to be removed with it.
int putBackupInPlace(const Staging& staging, const Names& names) {
  int code = host::renameWithoutReplacing(staging.backup, names.backup);
  if (code == 80)
    code = host::exchangeNames(staging.backup, names.backup);
  if (code == 1)
    code = host::renameOver(staging.backup, names.backup);
  return code;
}

// Whether a name holds anything.
int presenceOf(const std::string& name, bool* present) {
  host::NameKind kind;
  host::FileStamp found;
  int code = host::inspectName(name, &kind, &found);
  *present = code == 0;
  return code == 2 ? 0 : code;
}

// The first free name among the generations from `first` up to `end`;
// `end` when each of them holds a file.
int freeGeneration(const Names& names, int first, int end, int* found) {
  for (*found = first; *found < end; ++*found) {
    bool present = false;
    if (int code = presenceOf(names.generations[*found], &present))
      return code;
    if (!present)
      return 0;
  }
  return 0;
}

// A backup moves only onto a name just seen free, by a rename that replaces
// nothing: a rename between two names of one file would change nothing, and
// a stop would then leave one backup at two names and another gone.
int moveToFreeName(const std::string& from, const std::string& to) {
  int code = host::renameWithoutReplacing(from, to);
  if (code == 1)
    code = host::renameOver(from, to);
  return code == 80 ? 5 : code;  // another program took the name meanwhile
}

// With more than one generation the old log's further name takes the
// newest backup's name once every backup has moved one name down, from the
// first free name up to the newest; where every kept name is taken, the
// oldest kept is first moved into the private directory, where it goes
// with the rest. Each step is one rename onto a free name, so a stop
// between any two leaves each backup whole at one name, in their order,
// with the free name between those moved and those not yet moved: the next
// run finds it the same way and goes on from there. A step that fails
// leaves the same: the log is exchanged back, and the oldest backup, once
// moved out, keeps the private directory for the next run.
int shiftGenerations(const Staging& staging, const Names& names, int kept) {
  int free = 0;
  if (int code = freeGeneration(names, 0, kept, &free))
    return code;
  if (free == kept) {
    int code = host::renameWithoutReplacing(names.generations[free - 1],
                                            staging.oldest);
    if (code == 1)
      code = host::renameOver(names.generations[free - 1], staging.oldest);
    if (code == 0) {
      --free;
    } else if (code == 80) {
      // A stopped run that kept more generations has moved its oldest out
      // already: the free name it left lies further down.
      int further = freeGeneration(names, free, mostGenerations, &free);
      if (further != 0)
        return further;
      if (free == mostGenerations)
        return 5;
    } else {
      return code;
    }
  }
  for (; free > 0; --free) {
    if (int code = moveToFreeName(names.generations[free - 1],
                                  names.generations[free]))
      return code;
  }
  return moveToFreeName(staging.backup, names.backup);
}

// The old log's further name becomes the newest backup, of `kept`.
int placeBackup(const Staging& staging, const Names& names, int kept) {
  return kept > 1 ? shiftGenerations(staging, names, kept)
                  : putBackupInPlace(staging, names);
}

// For a dry run: where every kept name holds a backup, the oldest goes.
int foreseeShift(const Names& names) {
  if (names.kept < 2)
    return 0;
  int free = 0;
  if (int code = freeGeneration(names, 0, names.kept, &free))
    return code;
  if (free == names.kept)
    foreseeRemovalOf(names.generations[names.kept - 1]);
  return 0;
}

// --- What a stop left in a private directory -------------------------------

// An entry of a private directory, as found.
struct Entry {
  bool present = false;
  bool plainFile = false;
  host::FileStamp stamp;
};

int entryAt(const std::string& name, Entry* entry) {
  host::NameKind kind;
  int code = host::inspectName(name, &kind, &entry->stamp);
  if (code == 2)
    return 0;
  entry->present = code == 0;
  entry->plainFile = kind == host::NameKind::plainFile;
  return code;
}

bool isRecordedLog(const Entry& entry, const Recorded& recorded) {
  return entry.present && entry.plainFile &&
         sameFile(entry.stamp, recorded.read) &&
         entry.stamp.length == recorded.read.length;
}

// A cleaned file no longer than it was made (a copy that a stop broke off
// is shorter): nothing was written to it while it held the log's name for
// an instant.
bool isCleanedAsMade(const Entry& entry, const Recorded& recorded) {
  return entry.present && entry.plainFile &&
         entry.stamp.length <= recorded.cleanedLength;
}

bool isFileAt(const Entry& entry, const Entry& atLog) {
  return entry.present && atLog.present && sameFile(entry.stamp, atLog.stamp);
}

// What becomes of a private directory's entries: each goes, or the whole
// directory is kept as it is, for the sysop.
struct Settlement {
  bool keep = false;
  bool finishBackup = false;
};

// The rules, by identity and length, for what a stop (or the run's own
// failure) left: a further name of what the log's name holds goes; so does
// the cleaned file, as long as it was made, while the log's name still
// holds the file it was made from, and the run's own; the old log that the
// exchange brought back goes when it is as long as it was read (the run had
// finished but for the removal), its backup's step finished first when its
// further name is there; the earlier backup that the backup's exchange brought
// back goes once the backup's name holds the old log, and so does the oldest
// backup that the older ones' shift pushed out; a shift that a stop broke
// off, with that oldest backup moved out, is finished first too. Anything
// else may hold the only copy of a record, and is kept.
Settlement settle(const Names& names, const Recorded& recorded,
                  const Entry& log, const Entry& backup, const Entry& oldest,
                  const Entry& atLog, const host::FileStamp* own,
                  bool mayFinish) {
  Settlement settlement;
  bool logNameHoldsRead = atLog.present && sameFile(atLog.stamp, recorded.read);
  bool logCameBack = isRecordedLog(log, recorded) && !logNameHoldsRead;
  if (log.present) {
    bool ownCleaned = own != nullptr && sameFile(log.stamp, *own);
    bool goes =
        isFileAt(log, atLog) || logCameBack ||
        ((logNameHoldsRead || ownCleaned) && isCleanedAsMade(log, recorded));
    settlement.keep = !goes;
  }
  if (backup.present) {
    bool isOldLog = isRecordedLog(backup, recorded);
    bool goes = isFileAt(backup, atLog) || isOldLog ||
                (backup.plainFile && leadsTo(names.backup, recorded.read));
    settlement.keep = settlement.keep || !goes;
    settlement.finishBackup =
        mayFinish && isOldLog && (logCameBack || oldest.present);
  }
  if (oldest.present) {
    bool goes = oldest.plainFile && (settlement.finishBackup ||
                                     leadsTo(names.backup, recorded.read));
    settlement.keep = settlement.keep || !goes;
  }
  return settlement;
}

// Settles one private directory: 5, and nothing touched, when any of it is
// kept; a dry run (`foresee`) only remembers the names the real run would
// remove.
int settleStaging(const Names& names, const Staging& staging,
                  const Recorded& recorded, const host::FileStamp* own,
                  bool foresee) {
  std::vector<std::string> inside;
  if (int code = host::namesStartingWith(staging.directory, "", &inside))
    return code;
  for (const std::string& name : inside) {
    if (name != "." && name != ".." && !sameLetters(name, "log") &&
        !sameLetters(name, "backup") && !sameLetters(name, "oldest"))
      return 5;
  }
  Entry log, backup, oldest, atLog;
  if (int code = entryAt(staging.log, &log))
    return code;
  if (int code = entryAt(staging.backup, &backup))
    return code;
  if (int code = entryAt(staging.oldest, &oldest))
    return code;
  if (int code = entryAt(names.final, &atLog))
    return code;
  Settlement settlement =
      settle(names, recorded, log, backup, oldest, atLog, own, own == nullptr);
  if (settlement.keep)
    return 5;
  if (foresee) {
    foreseeRemovalOf(staging.log);
    foreseeRemovalOf(staging.backup);
    foreseeRemovalOf(staging.oldest);
    return 0;
  }
  // A shift that a run keeping more generations began is finished as one,
  // whatever this run keeps: an exchange with the newest backup would leave
  // a free name among the older ones.
  int kept = oldest.present ? std::max(names.kept, 2) : names.kept;
  if (settlement.finishBackup) {
    if (int code = placeBackup(staging, names, kept))
      return code;
  }
  // The earlier backups first, the old log last: a stop between the two
  // leaves what the next run settles the same way.
  if (oldest.present || (settlement.finishBackup && kept > 1))
    host::removeName(staging.oldest);
  host::removeName(staging.backup);
  host::removeReplacedName(staging.log);
  return host::removeDirectory(staging.directory);
}

// Before a replacement stages anything: every private directory of the
// run's kind beside the log that a stop left is finished or undone.
// Anything with such a name that is not a directory of the run's user alone
// is never touched.
int settleLeftovers(const Names& names, const RecordFile& target,
                    bool foresee) {
  std::vector<std::string> found;
  // Every name with a leading dot, matched without regard to case below.
  if (int code = host::namesStartingWith(
          names.directory.empty() ? "." : names.directory, ".", &found))
    return code;
  for (const std::string& name : found) {
    Recorded recorded;
    if (!parseStagingName(names, name, target.openedAs.device, &recorded))
      continue;
    Staging staging;
    staging.directory = names.directory + name;
    nameEntriesOf(&staging);
    bool isPrivate = false;
    int code = host::inspectPrivateDirectory(staging.directory, &isPrivate);
    if (code == 2 || (code == 0 && !isPrivate))
      continue;
    if (code == 0)
      code = settleStaging(names, staging, recorded, nullptr, foresee);
    if (code != 0)
      return code;
  }
  return 0;
}

// --- The replacement --------------------------------------------------------

// The staging left to remove once the log's directory is flushed, and
// whether an oldest backup may be in it.
Staging pendingStaging;
bool stagingPending = false;
bool oldestPending = false;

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
int checkCameBack(const Names& names, const Staging& staging,
                  const RecordFile& target, bool backupStaged) {
  host::NameKind kind;
  host::FileStamp back;
  if (int code = host::inspectName(staging.log, &kind, &back))
    return code == 2 ? 32 : code;
  if (kind != host::NameKind::plainFile || !sameContent(back, target.openedAs))
    return 32;
  return refuseOtherNames(names, target, backupStaged ? 1 : 0);
}

// Where the system has no exchange: the check, then a rename from the
// private directory, as close together as they can be made.
int renameIntoPlace(const Names& names, const Staging& staging,
                    host::FileHandle lock, RecordFile* target,
                    bool backupStaged) {
  if (int code = checkUnchanged(names.final, *target))
    return code;
  if (int code = refuseOtherNames(names, *target, backupStaged ? 1 : 0))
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
int exchangeIntoPlace(const Names& names, const Staging& staging,
                      host::FileHandle lock, RecordFile* target,
                      bool backupStaged) {
  if (int code = checkStillOwn(staging.log, lock))
    return code;
  int code = host::exchangeNames(staging.log, names.final);
  if (code == 1)
    return renameIntoPlace(names, staging, lock, target, backupStaged);
  if (code != 0)
    return code;
  code = checkCameBack(names, staging, *target, backupStaged);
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
int copyIntoStaging(RecordFile* replacement, const Names& names,
                    const Staging& staging, RecordFile* target,
                    bool backupStaged, host::FileStamp* own) {
  host::FileHandle copy, copyLock;
  if (int code = createOwnFile(staging.log, &copy, &copyLock))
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
    code = exchangeIntoPlace(names, staging, copyLock, target, backupStaged);
  host::releaseLock(&copyLock);
  return code;
}

// The cleaned file is moved into the private directory before it is given
// anything of the log's: in a working directory that others share, anyone
// who may rename files there could otherwise take it, or put another in its
// place, once it is no longer the run's alone.
int stageAndExchange(RecordFile* replacement, const Names& names,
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
  int code =
      own->device != target->openedAs.device
          ? 17
          : moveOwnFile(replacement->fileName, replacement->lock, staging.log);
  if (code == 17)
    return copyIntoStaging(replacement, names, staging, target, backupStaged,
                           own);
  if (code != 0)
    return code;
  *replacementRemains = false;
  if (int code = prepareInStaging(replacement->lock, *target))
    return code;
  return exchangeIntoPlace(names, staging, replacement->lock, target,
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
int foreseeCopyRoom(const Names& names, const RecordFile& target,
                    const RecordFile& replacement) {
  host::FileStamp working;
  if (int code = host::stampOfName(directoryOf(replacement.fileName), &working))
    return code;
  if (working.device == target.openedAs.device)
    return 0;
  std::uint64_t room = 0;
  if (int code = host::freeSpaceFor(names.final, &room))
    return code;
  std::uint64_t freed =
      host::roomComingBack(names.final, roomForeseenFreedBeside(names.final));
  room = room > UINT64_MAX - freed ? UINT64_MAX : room + freed;
  return replacement.length > room ? 101 : 0;
}

int replace(RecordFile* target, RecordFile* replacement, int generations,
            bool* replacementRemains) {
  stagingPending = false;
  Names names;
  if (int code = namesOf(*target, generations, &names))
    return code;
  if (int code = settleLeftovers(names, *target, false))
    return code;
  // Before the backup is touched: a log another node replaced meanwhile
  // keeps the previous backup.
  if (int code = checkUnchanged(names.final, *target))
    return code;
  bool backupIsLog;
  if (int code = checkReplaceable(names, *target, &backupIsLog))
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
    return stageAndExchange(replacement, names, staging, target, backupStaged,
                            replacementRemains, &own);
  });
  if (code != 0) {
    // What did not take the log's place goes; what may be a record's only
    // copy stays, and so does all of it when there is no memory to settle
    // it with: the next run settles it then.
    codeOrNoMemory(
        [&] { return settleStaging(names, staging, recorded, &own, false); });
    return code;
  }
  pendingStaging = std::move(staging);
  stagingPending = true;
  oldestPending = names.kept > 1;
  return 0;
}

}  // namespace

void replaceContents(RecordFile* target, RecordFile* replacement,
                     int generations, bool* replacementRemains) {
  *replacementRemains = true;
  setCode(target, codeOrNoMemory([&] {
            return replace(target, replacement, generations,
                           replacementRemains);
          }));
}

void foreseeCreation(RecordFile* file) {
  setCode(file, codeOrNoMemory([&] { return foreseeOwnFile(file->fileName); }));
}

void foreseeReplacement(RecordFile* target, const RecordFile& replacement,
                        int generations) {
  setCode(target, codeOrNoMemory([&] {
            Names names;
            int code = namesOf(*target, generations, &names);
            if (code == 0)
              code = settleLeftovers(names, *target, true);
            bool backupIsLog = false;
            if (code == 0)
              code = checkReplaceable(names, *target, &backupIsLog);
            if (code == 0 && generations == 1 && !backupIsLog)
              foreseeRemovalOf(names.backup);
            if (code == 0 && !backupIsLog)
              code = foreseeShift(names);
            if (code == 0)
              code = host::checkMayCreate(
                  stagingNameOf(names, Recorded{target->openedAs, 0}, 0));
            if (code == 0)
              code = foreseeCopyRoom(names, *target, replacement);
            return code;
          }));
}

void settleLeftoversBeside(RecordFile* target, int generations) {
  setCode(target, codeOrNoMemory([&] {
            Names names;
            int code = namesOf(*target, generations, &names);
            return code != 0 ? code : settleLeftovers(names, *target, false);
          }));
}

void foreseeLeftoversBeside(RecordFile* target, int generations) {
  setCode(target, codeOrNoMemory([&] {
            Names names;
            int code = namesOf(*target, generations, &names);
            return code != 0 ? code : settleLeftovers(names, *target, true);
          }));
}

void flushDirectoryOf(RecordFile* file) {
  int code =
      codeOrNoMemory([&] { return host::syncDirectoryOf(file->fileName); });
  setCode(file, code);
  // Only once the log's new name is durable may the old log's last name go;
  // what a failure here leaves, the next run removes.
  if (code == 0 && stagingPending) {
    stagingPending = false;
    codeOrNoMemory([&] {
      if (oldestPending)
        host::removeName(pendingStaging.oldest);
      host::removeName(pendingStaging.backup);
      host::removeReplacedName(pendingStaging.log);
      return host::removeDirectory(pendingStaging.directory);
    });
  }
}

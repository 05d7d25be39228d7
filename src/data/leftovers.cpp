#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "data/staging.h"

namespace quorvex {

namespace {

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

// An entry of a private directory, as found.
struct Entry {
  bool present = false;
  bool plainFile = false;
  host::FileStamp stamp;
};

int entryAt(const host::HostPath& name, Entry* entry) {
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

}  // namespace

int settleStaging(Run* run, const Names& names, const Staging& staging,
                  const Recorded& recorded, const host::FileStamp* own,
                  Act act) {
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
  if (act == Act::foresee) {
    foreseeRemovalOf(run, staging.log);
    foreseeRemovalOf(run, staging.backup);
    foreseeRemovalOf(run, staging.oldest);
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
  return removeStaging(staging,
                       oldest.present || (settlement.finishBackup && kept > 1));
}

int removeStaging(const Staging& staging, bool withOldest) {
  // The earlier backups first, the old log last: a stop between the two
  // leaves what the next run settles the same way.
  if (withOldest)
    host::removeName(staging.oldest);
  host::removeName(staging.backup);
  host::removeReplacedName(staging.log);
  return host::removeDirectory(staging.directory);
}

int settleLeftovers(Run* run, const Names& names, const RecordFile& target,
                    Act act) {
  std::vector<std::string> found;
  // Every name with a leading dot, matched without regard to case below.
  if (int code = host::namesStartingWith(
          names.directory.text.empty() ? host::HostPath{"."} : names.directory,
          ".", &found))
    return code;
  for (const std::string& name : found) {
    Recorded recorded;
    if (!parseStagingName(names, name, target.openedAs.device, &recorded))
      continue;
    Staging staging;
    staging.directory = {names.directory.text + name};
    nameEntriesOf(&staging);
    bool isPrivate = false;
    int code = host::inspectPrivateDirectory(staging.directory, &isPrivate);
    if (code == 2 || (code == 0 && !isPrivate))
      continue;
    if (code == 0)
      code = settleStaging(run, names, staging, recorded, nullptr, act);
    if (code != 0)
      return code;
  }
  return 0;
}

}  // namespace quorvex

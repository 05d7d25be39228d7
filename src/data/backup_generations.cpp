#include <string>

#include "data/staging.h"

namespace quorvex {

namespace {

// The rename replaces nothing (80 where the name is taken); where the system
// does not offer that test in one step, a plain rename stands in.
int renameOntoFree(const host::HostPath& from, const host::HostPath& to) {
  int code = host::renameWithoutReplacing(from, to);
  return code == 1 ? host::renameOver(from, to) : code;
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
int presenceOf(const host::HostPath& name, bool* present) {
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
int moveToFreeName(const host::HostPath& from, const host::HostPath& to) {
  int code = renameOntoFree(from, to);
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
    int code = renameOntoFree(names.generations[free - 1], staging.oldest);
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

}  // namespace

int placeBackup(const Staging& staging, const Names& names, int kept) {
  return kept > 1 ? shiftGenerations(staging, names, kept)
                  : putBackupInPlace(staging, names);
}

int foreseeShift(Run* run, const Names& names) {
  if (names.kept < 2)
    return 0;
  int free = 0;
  if (int code = freeGeneration(names, 0, names.kept, &free))
    return code;
  if (free == names.kept)
    foreseeRemovalOf(run, names.generations[names.kept - 1]);
  return 0;
}

}  // namespace quorvex

// How a cleaned file takes the place of a log, and what a dry run foresees
// of it: the same rules on every host, over the host's small file calls.
#pragma once

#include "data/own_files.h"
#include "data/record_file.h"

namespace quorvex {

// Puts the closed, durable `replacement`'s content in place of the closed
// `target` in one step. What a stopped run left beside the target is
// settled first (as settleLeftoversBeside). The replacement is then moved
// (or, from another volume, copied) into a private directory of the run's
// own beside the target, only there given the target's permissions, owner,
// group, access lists and extended attributes, and exchanged with the
// target: the target comes back into the private directory, and when it is
// not the file the run read, the two are exchanged back. A refusal leaves the
// target as it was: 5 when the target has other names, which would keep the
// old content, or when the run may not give the replacement all of the
// target's attributes; 32 when the target changed since it was opened
// (another node wrote to it or replaced it), or when the replacement's name no
// longer holds it. `replacementRemains` tells whether the replacement's name
// still exists.
// With `generations` above 0 the old content stays beside the target as its
// newest backup, the older ones moved down first as PassOptions'
// backupGenerations tells. Where the backup cannot be made, the target is not
// replaced; what the older backups' shift moved before a failure stays, in
// order, for the next run to finish.
void replaceContents(Run* run, RecordFile* target, RecordFile* replacement,
                     int generations, bool* replacementRemains);

// For a dry run: the first code that createOrTruncate would meet, found
// without changing anything and without taking a lock.
void foreseeCreation(Run* run, RecordFile* file);

// For a dry run, with the open target and its open, counted replacement:
// the first refusal a replacement of it would meet, as far as it can be told
// without trying; where the replacement would be copied from another volume,
// 101 when the target's volume has no room for it.
void foreseeReplacement(Run* run, RecordFile* target,
                        const RecordFile& replacement, int generations);

// What a stopped run left in its private directories beside the closed,
// locked `target`, finished or undone as its replacement would (5 when any
// of it may hold a record found nowhere else, which then stays): for a log
// from which nothing is to be removed, with the backup generations the run
// keeps (a shift of them that a stop broke off is finished with them). A
// dry run only foresees it (Act::foresee).
void settleLeftoversBeside(Run* run, RecordFile* target, int generations,
                           Act act);

// Makes the directory entry of the file durable after a replacement; once
// it is, the old log's last name and the run's private directory go.
void flushDirectoryOf(Run* run, RecordFile* file);

}  // namespace quorvex

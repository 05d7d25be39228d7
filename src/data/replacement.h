// How a cleaned file takes the place of a log, and what a dry run foresees
// of it: the same rules on every host, over the host's small file calls.
#pragma once

#include "data/record_file.h"

// Puts the closed, durable `replacement`'s content in place of the closed
// `target` in one step. The replacement is first moved (or, from another
// volume, copied) beside the target under a name of the run's own, and only
// there given the target's permissions, owner, group, access lists and
// extended attributes. Refused, with the target as it was: 5 when the target
// has other names, which would keep the old content, or when the run may not
// give the replacement all of the target's attributes; 32 when the target
// changed since it was opened (another node wrote to it or replaced it), or
// when the replacement's name no longer holds it. `replacementRemains` tells
// whether the replacement's name still exists. With `withBackup` the old
// content stays beside the target as its backup (UPLOAD.DAT: UPLOAD.BAK),
// replacing an earlier one; where the backup cannot be made, the target is
// not replaced.
void replaceContents(RecordFile* target, RecordFile* replacement,
                     bool withBackup, bool* replacementRemains);

// For a dry run: the first code that createOrTruncate would meet, found
// without changing anything and without taking a lock.
void foreseeCreation(RecordFile* file);

// For a dry run, with the open target and its open, counted replacement:
// the first refusal a replacement of it would meet, as far as it can be told
// without trying; where the replacement would be copied from another volume,
// 101 when the target's volume has no room for it.
void foreseeReplacement(RecordFile* target, const RecordFile& replacement,
                        bool withBackup);

// Makes the directory entry of the file durable after a replacement.
void flushDirectoryOf(RecordFile* file);

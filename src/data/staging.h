// The private directories in which a replacement stages a cleaned log
// beside the log, and the log's backup generations, as the replacement and
// the settling of what a stop left share them.
#pragma once

#include <cstdint>
#include <string>

#include "data/own_files.h"
#include "data/record_file.h"
#include "data/run_value.h"

namespace quorvex {

// UPLOAD.BAK and UPLOAD.BK1 to UPLOAD.BK8.
constexpr int mostGenerations = 9;

// The names a replacement works with, all made before it changes anything,
// so that once it has begun it asks for no memory: a lack of it can then
// not stop it halfway, with a file of its own left to remove.
struct Names {
  host::HostPath final;   // where the target's name leads
  host::HostPath backup;  // UPLOAD.BAK
  // UPLOAD.BAK, UPLOAD.BK1 to UPLOAD.BK8: the newest backup first.
  host::HostPath generations[mostGenerations];
  // How many of them the run keeps: 0 without a backup.
  int kept = 0;
  host::HostPath directory;   // the target's directory, its separator included
  std::string stagingPrefix;  // ".UPLOAD.DAT.": the run's private directories
};

// The names of the target's replacement, `kept` backup generations kept.
int namesOf(const RecordFile& target, int kept, Names* names);

// What a private directory's name records: the identity and the length of
// the log the run read and the length of the cleaned file, so that the next
// run can tell what a stop left in it.
struct Recorded {
  host::FileStamp read;  // the log's device, identity and length
  std::uint64_t cleanedLength = 0;
};

// Names the entries of the private directory `staging->directory`.
void nameEntriesOf(Staging* staging);

// The name of a private directory for the log of `names`, recording
// `recorded`, at the given attempt to make one.
host::HostPath stagingNameOf(const Names& names, const Recorded& recorded,
                             int attempt);

// The old log's further name becomes the newest backup, of `kept`.
int placeBackup(const Staging& staging, const Names& names, int kept);

// For a dry run: where every kept name holds a backup, the oldest goes.
int foreseeShift(Run* run, const Names& names);

// Settles one private directory: 5, and nothing touched, when any of it is
// kept; a dry run (Act::foresee) only remembers the names the real run
// would remove. `own` is the cleaned file of this run, if it made one.
int settleStaging(Run* run, const Names& names, const Staging& staging,
                  const Recorded& recorded, const host::FileStamp* own,
                  Act act);

// Removes the private directory and what it holds (the oldest backup only
// `withOldest`): the old log at its name, the earlier backup an exchange
// brought back.
int removeStaging(const Staging& staging, bool withOldest);

// Before a replacement stages anything: every private directory of the
// run's kind beside the log that a stop left is finished or undone.
// Anything with such a name that is not a directory of the run's user alone
// is never touched.
int settleLeftovers(Run* run, const Names& names, const RecordFile& target,
                    Act act);

}  // namespace quorvex

// The files a run makes for itself (its temporary files, the copy of a
// cleaned log in its private directory beside the log) and the files it
// must never take for one.
//
// Such a file is always new and the run's own: whatever a killed run left
// at its name, or anything planted there, is removed first, unless another
// run holds it locked (32), it is one of the files the run reads (5), or it
// is not a plain file the run may remove (5). It is then created
// exclusively, for its owner only, and locked for as long as the run uses
// it, so that no other run removes or reuses it meanwhile.
#pragma once

#include <string>

#include "data/run_value.h"
#include "host/host.h"

namespace quorvex {

// A file the run opened to read: a name that turns out to be this file is
// never removed or written as one of the run's own.
void rememberDataFile(Run* run, const host::FileStamp& stamp);

// Whether two stamps are of one file; and of one file whose length and time
// are as they were.
bool sameFile(const host::FileStamp& a, const host::FileStamp& b);
bool sameContent(const host::FileStamp& a, const host::FileStamp& b);

// The name holds the file itself, not a link to it: a further name of the
// file that a stopped run left, or one that someone made.
bool leadsTo(const host::AnyName& name, const host::FileStamp& file);

// What a step does with a name: acts on it, or, in a dry run, only
// foresees what acting would meet.
enum class Act { remove, foresee };

// Clears `name` for a file of the run's own (Act::remove): what is there
// goes, unless the header's rules keep it. With Act::foresee, what that
// would meet, found without changing anything and holding no lock past its
// probe (another run's lock there is 32, as for the removal), and whether
// the file could then be made; a name that would be cleared is remembered
// as cleared.
int clearName(Run* run, const host::AnyName& name, Act act);

// Creates the run's own file at `name`, open for reading and writing, with
// its lock held through `lock`.
int createOwnFile(Run* run, const host::AnyName& name, host::FileHandle* file,
                  host::FileHandle* lock);

// Moves the run's own file at `from` (held by `lock`) to the cleared name
// `to`. 32, and nothing of another left at `to`, when what moved was not
// that file: someone put another at `from` meanwhile.
int moveOwnFile(Run* run, const host::AnyName& from, host::FileHandle lock,
                const host::AnyName& to);

// Remembers `name` as cleared: a dry run found that the real run would
// remove it by now.
void foreseeRemovalOf(Run* run, const host::AnyName& name);

// How many of the names remembered as cleared lead to `file` (none in a
// real run, which removes such names instead): a later step of a dry run
// counts the names of a file as the real run will find them.
std::uint64_t namesForeseenCleared(const Run& run, const host::FileStamp& file);

// The room on its disk that the files a dry run found the real run would
// remove from the directory of `name` give back once they are gone, what is
// at `name` itself included: the real run writes its own file there after.
std::uint64_t roomForeseenFreedBeside(const Run& run,
                                      const host::AnyName& name);

// What a pass learnt of the files, made as though it had begun where
// `earlier`, the pass before it, ended: `later` began from `start`, a copy
// of `earlier` when the two passes parted, and what it learnt since is
// added to what `earlier` learnt meanwhile, in that order. Its own staging
// stays its own.
void followEarlierPass(Run* later, const Run& earlier, const Run& start);

// Whether `name` still holds the file that `lock` holds: no one put another
// file there since it was created. `held` receives that file's stamp.
int checkStillOwn(const host::AnyName& name, host::FileHandle lock,
                  host::FileStamp* held = nullptr);

}  // namespace quorvex

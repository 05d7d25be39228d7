// One cleaning pass over one transfer log: every record whose user is not
// in the roster is dropped.
//
// The log is filtered into a temporary file in the working directory. When
// nothing was dropped the log is left exactly as it was, never written. When
// records were dropped, the temporary file is made durable and put in the
// log's place in one step, so at every instant the log holds either its old
// bytes or exactly the records that passed; the temporary file is never the
// only copy of a record. A stop during the filter leaves the log untouched
// and the temporary file holding what passed so far.
#pragma once

#include <cstdint>

#include "data/records.h"
#include "data/run_value.h"
#include "data/user_roster.h"

namespace quorvex {

struct TransferLogPass {
  const char* logFileName;     // joined to the configured directory
  const char* tempFilePrefix;  // followed by the node
  const char* doneMessage;
};

extern const TransferLogPass uploadPass;
extern const TransferLogPass downloadPass;

// The names of the pass's log in `transferLogDir` and of its temporary file
// in the working directory.
PString transferLogName(const PString& transferLogDir,
                        const TransferLogPass& pass);
PString temporaryName(const TransferLogPass& pass, const PString& nodeId);

// The status of a run that a removal limit stopped. No file operation of
// either host gives it, so a schedule can tell it from every failure.
constexpr int removalLimitStatus = 99;

// What a run that cleans both logs at once asks of a pass; a run of one
// log after the other asks nothing. `filterBegins` is called once the pass
// holds its log and its temporary file (or, in a dry run, has foreseen
// them), as its filter begins: what the run has learnt of its files by then
// is what a later pass must know from its start. `beforeChanges` is called
// before the pass changes or foresees anything beside its log: a pass beside
// another waits there for its turn.
struct PassHooks {
  void (*filterBegins)(const Run& run, void* context) = nullptr;
  void (*beforeChanges)() = nullptr;
  void* context = nullptr;
};

// The pass as the run's options ask for it.
void cleanTransferLog(Run* run, const PString& transferLogDir,
                      const PString& nodeId, const UserRoster& roster,
                      const TransferLogPass& pass, PassHooks hooks = {});

}  // namespace quorvex

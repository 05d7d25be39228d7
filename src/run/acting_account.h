// Whose rights a run uses. A run that may take any account's rights (root
// on POSIX) takes, before it opens a file, the rights of the first account
// that could change the way to it: the owner of a directory, of a link or of
// the file itself. It does so once, for the rest of the run. While it keeps
// its own rights it refuses a file that others could lead it to, through a
// directory of the system's own that they may write. A run of any other
// user keeps its rights and refuses nothing of this.
#pragma once

#include "data/records.h"
#include "data/run_value.h"

namespace quorvex {

enum class ConfigWay {
  open,        // open the configuration as usual
  cannotOpen,  // as a configuration that cannot be opened
  notAFile,    // something other than a plain file is there: never read
};

// Before the configuration named `configName` is opened. A failure to take
// the account's rights stops the run at the configuration's read.
ConfigWay settleAccountForConfig(Run* run, const char* configName);

// Once the configuration is read and before users.dat is opened: the same
// for users.dat, the upload log, the working directory where the temporary
// files are made, and the download log, in that order. A file the run then
// refuses fails at its own open (see refuseOpening) with 5, or with the
// code that kept its way from being examined.
void settleAccountForData(Run* run, const NodeConfig& config,
                          const PString& nodeId);

}  // namespace quorvex

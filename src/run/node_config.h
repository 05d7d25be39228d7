// Finding and loading the node's configuration.
#pragma once

#include "data/records.h"
#include "data/run_value.h"

namespace quorvex {

// Fills `config` from the first record of SYSTEM "\Config." node. When the
// file cannot be opened, writes the two-line message and ends the run with
// 100; without memory for the file's buffer stops with 203 at the read's
// site; any other failure stops the run with its code.
void loadNodeConfig(Run* run, NodeConfig* config, const PString& nodeId);

}  // namespace quorvex

// The cleaning run, from the banner to the farewell.
#pragma once

namespace quorvex {

// Carries one run through its steps; never returns. --help anywhere on the
// command line wins, then --version: each prints on standard output, with
// no banner, and ends with 0. Otherwise the banner comes first, then an
// unknown option or a missing node ends the run with 100 before any file is
// opened (see command_line.h for how the words are read).
[[noreturn]] void runCleaning();

}  // namespace quorvex

// The cleaning run, from the banner to the farewell.
#pragma once

extern const char* const bannerLines[5];

// Carries one run through its steps; never returns. The words --help,
// --version and --dry-run as the first parameter are the only options;
// any other first parameter is the node.
[[noreturn]] void runCleaning();

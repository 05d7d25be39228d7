// The cleaning run, from the banner to the farewell.
#pragma once

extern const char* const bannerLines[5];

// Carries one run through its steps; never returns.
[[noreturn]] void runCleaning();

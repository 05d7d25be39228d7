// Makes the program's requests for memory of one size fail, as an exhausted
// heap would: `new (std::nothrow) T[n]` of exactly that many bytes gives
// nullptr while the failure is set. Every other allocation is served.
#pragma once

#include <cstddef>

void failAllocationsOf(std::size_t bytes);
void serveAllAllocations();

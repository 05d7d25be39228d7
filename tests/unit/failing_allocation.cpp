#include "failing_allocation.h"

#include <new>

namespace {

std::size_t failingSize = 0;

}  // namespace

void failAllocationsOf(std::size_t bytes) {
  failingSize = bytes;
}

void serveAllAllocations() {
  failingSize = 0;
}

// Replaces the standard one for the whole test program; the memory comes
// from the throwing form, so that it is freed by the matching delete[].
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failingSize != 0 && size == failingSize)
    return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Preloaded into the real program: from the N-th request for memory that
// the process makes once main has begun (QUORVEX_TEST_FAIL_MALLOC_FROM=N),
// malloc and every other way to the heap answer that no memory is left, in
// the program's own code, in the C++ library and in the system's library
// alike, as when the memory is gone for good.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<unsigned long> failFrom{0};
std::atomic<unsigned long> requests{0};

bool refused() {
  unsigned long from = failFrom.load();
  if (from == 0 || ++requests < from)
    return false;
  errno = ENOMEM;
  return true;
}

using Main = int (*)(int, char**, char**);
Main programMain = nullptr;

int countingMain(int argc, char** argv, char** environment) {
  if (const char* from = std::getenv("QUORVEX_TEST_FAIL_MALLOC_FROM"))
    failFrom = std::strtoul(from, nullptr, 10);
  return programMain(argc, argv, environment);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return refused() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  return refused() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  return refused() ? nullptr : __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return refused() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  void* got = memalign(alignment, size);
  if (got == nullptr)
    return ENOMEM;
  *block = got;
  return 0;
}

// Counting starts with main, after the loader and the libraries have set
// themselves up.
int __libc_start_main(Main main, int argc, char** argv, void (*init)(),
                      void (*fini)(), void (*loaderFini)(), void* stackEnd) {
  using Start =
      int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  programMain = main;
  return start(countingMain, argc, argv, init, fini, loaderFini, stackEnd);
}

}  // extern "C"

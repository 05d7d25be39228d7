#include "host/posix_views.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace host {
namespace {

// A run reads at most two files at once (users.dat while the node's
// configuration is open); a file beyond this many is read instead.
constexpr int mappedViewSlots = 4;

struct MappedView {
  char* start = nullptr;  // page-aligned
  std::size_t size = 0;
  int fd = -1;
  std::uint64_t fileEnd = 0;  // the offset in the file just past the view
  volatile std::sig_atomic_t failed = 0;
};

MappedView views[mappedViewSlots];

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

MappedView* slotOf(const FileView& view) {
  return view.mapping == 0 ? nullptr : &views[view.mapping - 1];
}

void onBusError(int, siginfo_t* info, void*) {
  auto* at = static_cast<char*>(info->si_addr);
  for (MappedView& view : views) {
    if (view.start == nullptr || at < view.start ||
        at >= view.start + view.size)
      continue;
    auto offset = static_cast<std::size_t>(at - view.start);
    char* page = view.start + offset / pageSize() * pageSize();
    std::size_t rest = static_cast<std::size_t>(view.start + view.size - page);
    if (::mmap(page, rest, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
               -1, 0) != MAP_FAILED) {
      view.failed = 1;
      return;  // the read is made again, and finds zeros
    }
    break;
  }
  // Not a view's, or no zeros could be had: the access is made again and
  // ends the process as it would have without this handler.
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace

void handleBusErrorsInViews() {
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

bool mapView(int fd, std::uint64_t offset, std::size_t size, FileView* view) {
  *view = FileView{};
  int slot = 0;
  while (slot < mappedViewSlots && views[slot].start != nullptr)
    ++slot;
  if (slot == mappedViewSlots || size == 0)
    return false;
  std::uint64_t start = offset / pageSize() * pageSize();
  auto lead = static_cast<std::size_t>(offset - start);
  void* mapped = ::mmap(nullptr, lead + size, PROT_READ, MAP_SHARED, fd,
                        static_cast<off_t>(start));
  if (mapped == MAP_FAILED)
    return false;
  MappedView& entry = views[slot];
  entry.size = lead + size;
  entry.fd = fd;
  entry.fileEnd = offset + size;
  entry.failed = 0;
  entry.start = static_cast<char*>(mapped);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  view->bytes = entry.start + lead;
  view->size = size;
  view->mapping = slot + 1;
  return true;
}

// A file shorter now than the end of its view was cut short; otherwise a
// page could not be read.
int failureOfView(const FileView& view) {
  const MappedView* entry = slotOf(view);
  if (entry == nullptr || entry->failed == 0)
    return 0;
  struct stat info;
  if (::fstat(entry->fd, &info) != 0)
    return 162;
  return static_cast<std::uint64_t>(info.st_size) < entry->fileEnd ? 32 : 162;
}

void unmapFileView(FileView* view) {
  if (MappedView* entry = slotOf(*view)) {
    char* start = entry->start;
    std::size_t size = entry->size;
    entry->start = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::munmap(start, size);
  }
  *view = FileView{};
}

}  // namespace host

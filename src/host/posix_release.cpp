#include "host/posix_release.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <thread>

namespace host {
namespace {

// The thread is joined at the latest when the program's statics go, for a
// process that ends other than through exitProcess.
struct Releaser {
  std::thread thread;
  ~Releaser() {
    if (thread.joinable())
      thread.join();
  }
};

Releaser releaser;
// A run that cleans both logs at once releases from two threads.
std::mutex releaserInUse;

bool joinRelease() {
  if (!releaser.thread.joinable())
    return false;
  releaser.thread.join();
  return true;
}

}  // namespace

void releaseInBackground(int fd) {
  std::lock_guard<std::mutex> inUse(releaserInUse);
  joinRelease();
  try {
    releaser.thread = std::thread([fd] { ::close(fd); });
  } catch (const std::exception&) {
    ::close(fd);  // no thread to be had: the run waits for it instead
  }
}

bool finishReleases() {
  std::lock_guard<std::mutex> inUse(releaserInUse);
  return joinRelease();
}

}  // namespace host

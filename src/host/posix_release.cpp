#include "host/posix_release.h"

#include <unistd.h>

#include <thread>

namespace host {
namespace {

std::thread releaser;

}  // namespace

void releaseInBackground(int fd) {
  finishReleases();
  releaser = std::thread([fd] { ::close(fd); });
}

bool releasePending() {
  return releaser.joinable();
}

void finishReleases() {
  if (releaser.joinable())
    releaser.join();
}

}  // namespace host

/*
 * Finds a strace that works by trying it and builds the words that run a program under it.
 * straceBinary takes the candidates in PATH order, then a fixed path, and keeps its answer for the
 * life of the process. tracerPrefix puts that answer first, so it needs one that is not empty.
 */
#include "tracer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "exec_words.h"

namespace {

int exitStatusOf(const std::vector<std::string>& command) {
  // Built before the fork, so the child makes only system calls until execv.
  std::vector<char*> argv = execWords(command);
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const std::string& straceBinary() {
  static const std::string found = [] {
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
      std::stringstream entries(path);
      std::string entry;
      while (std::getline(entries, entry, ':'))
        candidates.push_back(entry + "/strace");
    }
    candidates.push_back("/usr/bin/strace");
    for (const std::string& candidate : candidates) {
      // Being executable is not enough: a strace that is refused tracing exits with a nonzero
      // status.
      if (::access(candidate.c_str(), X_OK) == 0 &&
          exitStatusOf({candidate, "-qq", "-o", "/dev/null", "/bin/true"}) == 0)
        return candidate;
    }
    return std::string();
  }();
  return found;
}

std::vector<std::string> tracerPrefix(const std::string& calls,
                                      const std::string& traceFile) {
  return {straceBinary(), "-f", "-qq", "-o", traceFile, "-e", "trace=" + calls};
}

// The system-call tracer, for the tests that read what the real program asks
// of the system. Every such test skips itself the same way when the tracer
// cannot be used here.
#pragma once

#include <string>
#include <vector>

// The strace binary, or "" when there is none that may trace here.
const std::string& straceBinary();

// Stops the test with a clear message when the tracer cannot be used.
#define REQUIRE_STRACE()                                                  \
  do {                                                                    \
    if (straceBinary().empty())                                           \
      GTEST_SKIP() << "strace is missing or may not trace here (apt-get " \
                      "install strace; in a container, allow ptrace)";    \
  } while (0)

// The command to put in front of a program so that its calls named in
// `calls` (an strace -e trace= list), its children's included, are written
// to `traceFile`. Each word is an argument of its own: no shell reads them.
std::vector<std::string> tracerPrefix(const std::string& calls,
                                      const std::string& traceFile);

// Runs of the real program under a tracer or with its console on a pipe or a
// terminal, the tracer's record of a run, and the two states a log may be in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tracer.h"
#include "tree.h"

enum class ConsoleTo { file, pipe, terminal };

struct Launch {
  std::vector<std::string> prefix;  // a command put in front of the program
  std::vector<std::string> arguments = {"1"};
  std::vector<std::string> environment;
  std::string directory;
  ConsoleTo console = ConsoleTo::file;
  int pipeCapacity = 0;     // bytes, for ConsoleTo::pipe; 0 keeps the default
  long fileSizeLimit = -1;  // RLIMIT_FSIZE, SIGXFSZ at its default; -1: none
};

struct Outcome {
  int status = -1;  // exit status, -1 when killed
  int signal = 0;   // the signal that killed it
  std::string console;
  std::string report;
};

// A started run. With the console on a pipe or a terminal, the test reads it
// through consoleFd() as it likes; wait() drains the rest.
class Running {
 public:
  explicit Running(const Launch& launch);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  int consoleFd() const { return console_; }
  pid_t pid() const { return pid_; }
  // Closes the test's end of a console pipe: the console has gone away.
  void closeConsole();
  // Reads console bytes until `text` has appeared, one byte at a time so
  // that nothing after it is taken from the pipe; false at the end.
  bool readConsoleUntil(const std::string& text);
  Outcome wait();

 private:
  pid_t pid_ = -1;
  int console_ = -1;
  std::string consoleSoFar_;
  std::string reportPath_, consolePath_;
  bool waited_ = false;
};

Outcome run(const Launch& launch);

// QUORVEX_TEST_PARALLEL=1 runs every program of these tests with
// --parallel, both logs at once: the suite's tests then hold with and
// without it, and those that look at the order of the calls allow the
// second thread's.
bool bothLogsAtOnce();

// --- The tracer ---------------------------------------------------------

// One system call as the tracer showed it (with -y, so descriptors carry
// their paths).
struct TracedCall {
  std::string name;
  // The thread that made it, and which of its calls of this name it is (1
  // for the first): the tracer counts each thread's calls on its own.
  long tracee = 0;
  int ordinal = 0;
  bool fromMainThread = true;
  std::vector<std::string> arguments;
  std::string fdPath;      // the path of the call's descriptor argument
  std::string openedPath;  // openat: the path of the new descriptor
  long result = 0;
  std::string error;  // "EIO" ... when it failed

  bool isOpen() const { return name == "openat" || name == "open"; }
  bool isRename() const {
    return name == "rename" || name == "renameat" || name == "renameat2";
  }
  bool opensForWriting() const;
  bool isDirectoryLookup() const;  // a directory listed to match a name
  // The `nth` path the call names (0 for the first): a quoted argument, or
  // for a call that names it within a directory (openat, renameat, ...) the
  // directory's descriptor and the name in it; a relative path without a
  // descriptor is made absolute against `directory`.
  std::string namedPath(std::size_t nth, const std::string& directory) const;
};

// The path in the tracer's "3</some/path>", "" when the text carries none.
std::string decoratedPath(const std::string& text);

// Runs `launch` under the tracer with `calls` (an strace -e trace= list)
// and returns the calls in order.
std::vector<TracedCall> traceRun(const Launch& launch, const std::string& calls,
                                 Outcome* outcome = nullptr);

// The tracer put in front of the program so that call `ordinal` of `name`
// gets `action` (strace inject syntax: "signal=KILL", "error=EIO"); `when`
// takes strace's own forms, such as "1+" for every call.
std::vector<std::string> injectPrefix(const std::string& name,
                                      const std::string& when,
                                      const std::string& action);
inline std::vector<std::string> injectPrefix(const std::string& name,
                                             int ordinal,
                                             const std::string& action) {
  return injectPrefix(name, std::to_string(ordinal), action);
}

// --- Files --------------------------------------------------------------

// The names in a directory, sorted.
std::vector<std::string> entriesOf(const std::string& directory);

std::string directoryOf(const std::string& path);

// The name a run gives its private directory beside the log at `log` when
// it has read the file that is there now (or at `read`) and cleaned it into
// `cleanedLength` bytes, with `token` for its own unique part: the file's
// identity and length and the cleaned length are in it.
std::string stagingNameOf(const std::string& log, const std::string& token,
                          const std::string& read = "",
                          std::uint64_t cleanedLength = 0);

// True when no byte below 0x20 but the line feed is in `text`.
bool onlyLineFeedsAmongControlBytes(const std::string& text);

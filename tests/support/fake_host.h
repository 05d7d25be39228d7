// A host held in memory, linked in place of the real one (quorvex_host) into
// the test programs that run the portable code inside their own process:
// every function of host/host.h over a file system, a console, an
// environment and a command tail that the test sets, with each call that can
// fail counted so that a test can make any one of them fail.
//
// The machine:
// - Paths are the host's own: '/' separates, "/" is the root. DOS names are
//   resolved as the POSIX host resolves them: '\' and '/' separate, a drive
//   letter X: stands for QUORVEX_DRIVE_X of the fake environment (3 without
//   it), a name starting with a separator starts at the root, any other at
//   the working directory, and each component is the entry of its
//   directory that is named so exactly, else the one that equals it without
//   regard to the case of a to z (the smallest in byte order), else stays
//   as built (host/dos_names.cpp, the POSIX host's own rules, over the
//   fake's listing of a directory).
// - Files hold bytes, an identity that is never given twice in a test
//   program, a count of names and a mode (no write bit: marked read-only,
//   and refused as the POSIX host refuses it; copyAttributes copies it); a
//   lock on a file is held by one handle. The run may do all it asks: it
//   runs as the files' owner, and every directory may be written. Directories
//   belong to a volume (a device id); a directory made with makeVolume starts a
//   volume of its own, and a rename between volumes fails with 17.
// - makePrivateDirectory makes a directory of mode 0700, and
//   inspectPrivateDirectory takes such a directory for the run's own (every
//   file is the run's here); exchangeNames swaps what two names hold, on
//   one volume, and renameWithoutReplacing moves a file only to a free name.
//   Neither is ever "not offered" (1) but by an injected fault.
// - The console is no terminal (line mode, 80 columns); it and standard
//   output are recorded byte for byte. The clock stands still.
//
// A process: runProcess gives the program a command line, runs it and
// answers its exit status. host::exitProcess ends it by throwing a type of
// the fake's own, which only runProcess catches; from then on every host
// call does nothing (the destructors that the unwinding runs cannot change a
// file), and once runProcess has caught it the fake closes every handle the
// process left and releases its locks, as the system does at a process's
// end. What was still open at that moment is kept for the test to read.
// Outside runProcess the machine works the same, without counting calls
// and without an end (a stop then aborts with its status and report).
//
// Faults: the calls that can fail are counted from 1 in each process, in
// the order the program makes them (every function that answers a code,
// and releaseLock, startWriteBack, writeConsole and writeStandardOutput,
// whose failures the program cannot see). failCall(n, code) makes call n
// answer `code` without doing its work, except that a write that fails with
// 101 stores half of its bytes first, as a disk that fills up does; a
// failed close still closes, and a failed console write loses its bytes.
// beforeCall(n, action) runs `action` just before call n, for another
// program that changes a file at that moment. failAllocation(n) makes the
// n-th request for memory of the program fail (through any form of the
// global operator new, the aligned ones included), counting only the requests
// the program makes during a process (not those of the fake itself): a
// request through new(std::nothrow) gets nullptr, any other std::bad_alloc.
// failAllocationsFrom(n) makes the n-th and every later one fail, as when
// the memory is gone for good. A std::bad_alloc that leaves the program
// ends the process as std::terminate ends a real one (terminatedStatus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One counted call of a process to the host, as a test reads it back.
struct HostCall {
  std::string function;  // "openExisting", "writeAt" ...
  // The host path of the file the call names or works on ("" when none),
  // and for renameOver and copyStart the second one (the new
  // name, the destination).
  std::string path;
  std::string otherPath;
  // How the handle the call works on was had: "file" (openExisting,
  // createExclusive), "probe" (openToInspect), "lock" (lockFile); for
  // lockFile and copyStart the handle it starts from. "" for a name.
  std::string handleKind;
  int result = 0;  // the code answered, the injected one included
};

// A request for memory that the program made during a process.
struct ProgramAllocation {
  std::size_t size = 0;
  std::size_t callsBefore = 0;    // the counted calls made before it
  std::size_t consoleBefore = 0;  // the console's bytes written before it
  bool nothrow = false;           // through new(std::nothrow)
};

// A handle that a process still held when it ended.
struct LeftOpen {
  std::string path;
  std::string kind;  // "file", "probe" or "lock"
};

struct FakeHost {
  // --- The machine -------------------------------------------------------

  // Back to an empty root directory (volume 1), the working directory "/"
  // and no environment. Every directory missing on the way to a path the
  // test names is made, on its parent's volume.
  void reset();
  // A directory that is the start of a volume of its own.
  void makeVolume(const std::string& path);
  void writeFile(const std::string& path, const std::string& bytes,
                 unsigned mode = 0644);
  // A symbolic link at `path` that leads to `target` (a path of the
  // machine, relative to the link's directory unless it starts with '/').
  // It is followed on the way to a name, and at the name by openExisting,
  // stampOfName, finalNameOf (which gives the path of what it leads to, as
  // realpath does), syncDirectoryOf and the test's own readFile, writeFile,
  // modeOf and exists; inspectName, openToInspect, createExclusive,
  // removeName, renameOver and linkFile meet the link itself.
  void makeLink(const std::string& path, const std::string& target);
  // The target of the link at `path`; "" when no link is there.
  std::string linkAt(const std::string& path) const;
  // A further name `path` of the file at `existing` (a hard link).
  void linkName(const std::string& path, const std::string& existing);
  void remove(const std::string& path);

  bool exists(const std::string& path) const;
  std::string readFile(const std::string& path) const;
  unsigned modeOf(const std::string& path) const;
  // The names in a directory, in byte order.
  std::vector<std::string> entriesOf(const std::string& path) const;

  void setWorkingDirectory(const std::string& path);
  // "NAME=value" entries in stored order.
  void setEnvironment(const std::vector<std::string>& entries);

  // --- A process ---------------------------------------------------------

  // Runs `body` as one process: host::startProcess(argc, argv) with the
  // program's name and `arguments`, then `body`, which is main's rest. The
  // status of host::exitProcess, 0 when `body` returns, terminatedStatus
  // when a std::bad_alloc left it. Any other exception
  // that leaves `body` goes on to the caller after the process's end.
  static constexpr int terminatedStatus = -1;
  int runProcess(const std::vector<std::string>& arguments,
                 const std::function<void()>& body);

  // Of the last process: what it wrote, its counted calls, its requests
  // for memory, and what it left open.
  std::string console;
  std::string standardOutput;
  std::vector<HostCall> calls;
  std::vector<ProgramAllocation> allocations;
  std::vector<LeftOpen> leftOpen;

  // The break key, or the host's own break request, at this moment.
  void pressBreakKey();
  void requestHostBreak();

  // --- Faults, for the next process only ----------------------------------

  void failCall(std::uint64_t n, int code);
  void beforeCall(std::uint64_t n, std::function<void()> action);
  void failAllocation(std::uint64_t n);
  void failAllocationsFrom(std::uint64_t n);

  // --- Now ---------------------------------------------------------------

  // Handles open: files, probes and locks.
  int openHandleCount() const;
};

extern FakeHost fakeHost;

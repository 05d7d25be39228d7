// A small BBS in a scratch directory, and runs of the real program on it.
#pragma once

#include <string>
#include <vector>

#include "fixture_bytes.h"

struct Tree {
  // The tree is made in `parent`; the system's temporary directory when
  // empty.
  explicit Tree(const std::string& parent = "");
  ~Tree();

  // Config.<node> in BBS/, with the two directories as DOS paths.
  void nodeConfig(const std::string& node, const std::string& userDataDir,
                  const std::string& transferLogDir);
  void users(const Names& names);
  void uploads(const Names& names);
  void downloads(const Names& names);

  // The host path of a file of the tree, e.g. "BBS/LOGS/UPLOAD.DAT".
  std::string path(const std::string& relative) const;

  // The user names of a log file, in order.
  Names namesIn(const std::string& relative) const;

  // SYSTEM=C:\BBS with drive C: mapped to the tree's root.
  std::vector<std::string> environment() const;

  std::string root;
  std::string workDirectory;  // the run's working directory: root/node
};

struct RunResult {
  int status = -1;      // the exit status; -1 when the process died by signal
  std::string console;  // standard error
  std::string report;   // standard output
};

// Runs the program with these arguments and environment in `directory`;
// `prefix` is a command put in front of it (a tracer), word by word.
RunResult runQuorvex(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment,
                     const std::string& directory,
                     const std::vector<std::string>& prefix = {});

// The same run under the tracer, which records the calls named in `calls`
// (an strace -e trace= list) into `*trace`. Only after REQUIRE_STRACE.
RunResult traceQuorvex(const std::string& calls,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::string& directory, std::string* trace);

// Fails the test unless the traced opens in `opens` (an strace record of
// open calls) are all of the system's own files, and there is one at least:
// the run opened none of the BBS's.
void expectOnlySystemFilesOpened(const std::string& opens);

// The console after the banner's five lines; fails the test when the banner
// does not have its shape.
std::string afterBanner(const std::string& console);

// How the run reads its command line and its process environment.
#pragma once

#include "base/pstring.h"
#include "data/transfer_log.h"

namespace quorvex {

// What the command tail asks of the run. The tail is cut to 127 bytes and
// split into words as the parameters of DOS were: a word is a run of bytes
// above 32, with no quoting. Every word that begins with "--" is an option,
// wherever it stands, up to the word "--", which ends the options: no word
// after it is an option. The node is the first word that is not an option;
// the other words that are not options are ignored.
// Before "--", a word that begins with '-' and was made shorter by the cut is
// an unknown option whatever is left of it, and so is a word that the cut
// took away whole: the words past the cut are looked at only for that.
//
// An option is one entry of the table in command_line.cpp, and the flag of
// this record that the entry sets.
struct CommandLine {
  PString nodeId;  // empty when the tail names no node
  bool dryRun = false;
  // --backup keeps one generation, --backup=N (1 to 9) N; 0 keeps none.
  int backupGenerations = 0;
  bool summary = false;
  bool explain = false;
  bool quiet = false;
  // Both logs cleaned at once, the download log on a second thread.
  bool parallel = false;
  RemovalLimit removalLimit;  // --max-remove=N and --max-remove=P%
  bool helpWanted = false;
  bool versionWanted = false;
  // The first word before "--" that begins with "--" and is no option (an
  // option spelled in other letters, or --max-remove or --backup with a
  // value it does not take), or a word with a hyphen that the 127-byte cut made
  // shorter, even to "--" or "-", or took away whole; empty when there is none.
  PString unknownOption;
};

// The command tail of the process, read by the rule above.
CommandLine readCommandLine();

// The first word of the command tail by the same rule, option or not.
PString firstParameter();

// The value of the first environment entry, in stored order, that begins
// with `name` upper-cased (a to z only, cut to 31) and "="; at most 255
// bytes, empty when none matches.
PString environmentValue(const PString& name);

}  // namespace quorvex

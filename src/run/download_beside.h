// The download pass on a second thread, beside the upload pass (--parallel):
// it starts once the upload pass holds its files, so that it knows the
// files the run has opened as a run of one pass after the other would by
// then, and what it shows, its stop among it, waits until the main thread
// reaches the download pass (see console/held_lines.h). Where no thread can
// be had, the download pass runs after the upload pass as it always does.
#pragma once

#include "base/pstring.h"
#include "data/run_value.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"

namespace quorvex {

struct DownloadBeside {
  PString transferLogDir;
  PString nodeId;
  const UserRoster* roster = nullptr;
  // The download pass's own run, and the upload pass's as the two parted.
  Run run;
  Run atStart;
  const Run* upload = nullptr;
  bool started = false;
};

// For the upload pass: starts the download pass beside it as it begins its
// filter.
PassHooks startingDownloadBeside(DownloadBeside* beside);

// The download pass in the run's order, after the upload pass's blank line
// and the download pass's heading: shown from what it held back where it
// ran beside the upload pass, else cleaned here.
void cleanDownloadLog(Run* run, DownloadBeside* beside);

}  // namespace quorvex

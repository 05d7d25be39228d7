#include "run/download_beside.h"

#include "console/console.h"
#include "console/held_lines.h"
#include "console/run_stop.h"
#include "data/own_files.h"
#include "host/host.h"

namespace quorvex {

namespace {

void cleanBeside(void* context) {
  auto* beside = static_cast<DownloadBeside*>(context);
  holdLinesOnThisThread();
  cleanTransferLog(&beside->run, beside->transferLogDir, beside->nodeId,
                   *beside->roster, downloadPass,
                   {.beforeChanges = awaitTurnToChange});
  holdEntry(HeldKind::end);
}

void startBeside(const Run& upload, void* context) {
  auto* beside = static_cast<DownloadBeside*>(context);
  beside->upload = &upload;
  if (codeOrNoMemory([&] {
        beside->run = upload;
        beside->atStart = upload;
        return 0;
      }) != 0 ||
      !reserveHeldLines())
    return;
  beside->started = host::startSecondThread(cleanBeside, beside);
  if (beside->started)
    noteSecondPassStarted();
}

// The download pass changes nothing beside its log before the upload pass
// has ended: it then knows what the upload pass learnt, as it would have
// after it.
void giveTurn(void* context) {
  auto* beside = static_cast<DownloadBeside*>(context);
  if (codeOrNoMemory([&] {
        followEarlierPass(&beside->run, *beside->upload, beside->atStart);
        return 0;
      }) != 0)
    runError(203, CheckSite::replaceLog);
}

void whileWaiting() {
  keepScreenCurrent();
  takeIoError();  // the host's break request, and a full disk beside
}

}  // namespace

PassHooks startingDownloadBeside(DownloadBeside* beside) {
  return {.filterBegins = startBeside, .context = beside};
}

void cleanDownloadLog(Run* run, DownloadBeside* beside) {
  if (!beside->started) {
    cleanTransferLog(run, beside->transferLogDir, beside->nodeId,
                     *beside->roster, downloadPass);
    return;
  }
  showHeldLines(
      {giveTurn, makeStopOfSecondPass, whileWaiting, showHeldEntry, beside});
}

}  // namespace quorvex

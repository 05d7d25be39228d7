#include "run/run.h"

#include <cstring>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
#include "host/host.h"
#include "run/acting_account.h"
#include "run/command_line.h"
#include "run/download_beside.h"
#include "run/node_config.h"

namespace quorvex {

namespace {

// clang-format off
const char* const bannerLines[5] = {
    R"(  __      __   __     _____    _   _           .------------------------------.)",
    R"(  \ \    / /  /  \   |  __ \  | \ | |          |                              |)",
    R"(   \ \  / /  / /\ \  | |__| | |  \| |          | Quorvex Transfer Log Cleaner |)",
    R"(    \ \/ /  / ____ \ |  _  /  | |\  |          |   v1.o - by the Quorvex team |)",
    R"(     \__/  /_/    \_\|_| \_\  |_| \_|          `----------------------------')",
};
// clang-format on

const char* const usageText =
    "Usage: quorvex <node>\n"
    "       quorvex [--dry-run] [--backup[=N]] [--max-remove=N]\n"
    "               [--max-remove=P%] [--summary] [--explain] [--quiet]\n"
    "               [--parallel] <node>\n"
    "       quorvex --help | --version\n"
    "\n"
    "Removes from the node's upload and download logs every record whose\n"
    "user is no longer in users.dat. The node's configuration is\n"
    "%SYSTEM%\\Config.<node>; a drive letter X: stands for $QUORVEX_DRIVE_X.\n"
    "\n"
    "  --dry-run   show what a run would remove and change no file; stop\n"
    "              where the real run would stop, as far as can be told\n"
    "  --backup    keep each replaced log beside the new one, as UPLOAD.BAK\n"
    "              and DOWNLOAD.BAK (the previous backup goes)\n"
    "  --backup=N  keep N generations, N from 1 to 9: the older ones move on\n"
    "              to UPLOAD.BK1 ... UPLOAD.BK8 (the oldest kept goes)\n"
    "  --max-remove=N, --max-remove=P%\n"
    "              clean no log from which more than N records (and, with\n"
    "              both, more than P% of its records) would go: status 99\n"
    "  --summary   end each pass with the number of records removed\n"
    "  --explain   after a failure report, name the file and the reason\n"
    "  --quiet     show only the summary, the limit's line and failures\n"
    "  --parallel  clean both logs at once, the download log on a second\n"
    "              thread; what the run shows is the same\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "\n"
    "Options may stand before or after the node. \"--\" ends them, so that\n"
    "\"quorvex -- --x\" cleans the node named --x.\n"
    "--help, then --version, wins over every other word. Any other word\n"
    "beginning with \"--\" is refused before any file is opened: status 100.\n"
    "See man quorvex for the exit statuses and the failure report.\n";

// The version is joined in as an adjacent literal, so the build must define QUORVEX_VERSION with
// its quotation marks.
const char* const versionText = "quorvex " QUORVEX_VERSION " (v1.o)\n";

[[noreturn]] void showAndEnd(const char* text) {
  host::writeStandardOutput(text, std::strlen(text));
  haltRun(0);
}

// What the run shows but a quiet run leaves out.
void writeUnlessQuiet(bool quiet, std::initializer_list<ConsoleItem> items) {
  if (!quiet)
    writeLine(items);
}

}  // namespace

void runCleaning() {
  CommandLine line;
  if (codeOrNoMemory([&] {
        line = readCommandLine();
        return 0;
      }) != 0)
    runError(203, CheckSite::readCommandLine);
  if (line.helpWanted)
    showAndEnd(usageText);
  if (line.versionWanted)
    showAndEnd(versionText);

  explainFailures(line.explain);
  bool quiet = line.quiet;
  if (!quiet) {
    for (const char* bannerLine : bannerLines)
      writeLine({bannerLine});
  }
  // A mistyped option must not turn into a real run, nor into a node.
  if (line.unknownOption.length != 0)
    writeLine({"quorvex: unknown option '", line.unknownOption, "'"});
  const PString& nodeId = line.nodeId;
  if (line.unknownOption.length != 0 || nodeId.length == 0) {
    writeLine({"* Syntax: Quorvex.Exe <Node>"});
    haltRun(100);
  }
  Run run;
  run.options = {.mode = line.dryRun ? RunMode::dry : RunMode::real,
                 .backupGenerations = line.backupGenerations,
                 .removalLimit = line.removalLimit,
                 .summary = line.summary,
                 .quiet = quiet};
  if (run.options.mode == RunMode::dry)
    writeLine({"* Dry run: no file will be changed."});

  NodeConfig config;
  loadNodeConfig(&run, &config, nodeId);
  settleAccountForData(&run, config, nodeId);

  writeUnlessQuiet(quiet, {"*** Reading Users.Dat ***"});
  UserRoster roster;
  loadUserRoster(&run, &roster, userDataDir(config));
  writeUnlessQuiet(quiet, {"Read users : ", count(roster), " total"});

  writeUnlessQuiet(quiet, {"*** Cleaning UpLoad.Dat ***"});
  DownloadBeside beside;
  beside.transferLogDir = transferLogDir(config);
  beside.nodeId = nodeId;
  beside.roster = &roster;
  cleanTransferLog(
      &run, beside.transferLogDir, nodeId, roster, uploadPass,
      line.parallel ? startingDownloadBeside(&beside) : PassHooks{});
  writeUnlessQuiet(quiet, {});
  writeUnlessQuiet(quiet, {"*** Cleaning DownLoad.Dat ***"});
  cleanDownloadLog(&run, &beside);

  release(&roster);
  writeUnlessQuiet(quiet, {});
  writeUnlessQuiet(quiet, {"Thank you for using choosing a VARN product."});
  haltRun(0);
}

}  // namespace quorvex

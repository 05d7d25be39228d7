#include "run/run.h"

#include <cstring>
#include <string_view>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
#include "host/host.h"
#include "run/command_line.h"
#include "run/node_config.h"

// clang-format off
const char* const bannerLines[5] = {
    R"(  __      __   __     _____    _   _           .------------------------------.)",
    R"(  \ \    / /  /  \   |  __ \  | \ | |          |                              |)",
    R"(   \ \  / /  / /\ \  | |__| | |  \| |          | Quorvex Transfer Log Cleaner |)",
    R"(    \ \/ /  / ____ \ |  _  /  | |\  |          |   v1.o - by the Quorvex team |)",
    R"(     \__/  /_/    \_\|_| \_\  |_| \_|          `----------------------------')",
};
// clang-format on

namespace {

const char* const usageText =
    "Usage: quorvex <node>\n"
    "       quorvex --dry-run <node>\n"
    "       quorvex --help | --version\n"
    "\n"
    "Removes from the node's upload and download logs every record whose\n"
    "user is no longer in users.dat. The node's configuration is\n"
    "%SYSTEM%\\Config.<node>; a drive letter X: stands for $QUORVEX_DRIVE_X.\n"
    "--dry-run shows what a run would remove and changes no file.\n"
    "See man quorvex for the exit statuses and the failure report.\n";

const char* const versionText = "quorvex " QUORVEX_VERSION " (v1.o)\n";

[[noreturn]] void showAndEnd(const char* text) {
  host::writeStandardOutput(text, std::strlen(text));
  haltRun(0);
}

bool isWord(const PString& parameter, std::string_view word) {
  return textOf(parameter) == word;
}

}  // namespace

void runCleaning() {
  PString nodeId = firstParameter();
  if (isWord(nodeId, "--help"))
    showAndEnd(usageText);
  if (isWord(nodeId, "--version"))
    showAndEnd(versionText);
  RunMode mode = RunMode::real;
  bool keepBackup = false;
  if (isWord(nodeId, "--dry-run")) {
    mode = RunMode::dry;
    nodeId = secondParameter();
  }

  for (const char* line : bannerLines)
    writeLine({line});
  if (nodeId.length == 0) {
    writeLine({"* Syntax: Quorvex.Exe <Node>"});
    haltRun(100);
  }
  if (mode == RunMode::dry)
    writeLine({"* Dry run: no file will be changed."});

  NodeConfig config;
  loadNodeConfig(&config, nodeId);

  writeLine({"*** Reading Users.Dat ***"});
  UserRoster roster;
  loadUserRoster(&roster, userDataDir(config));
  writeLine({"Read users : ", count(roster), " total"});

  writeLine({"*** Cleaning UpLoad.Dat ***"});
  cleanTransferLog(transferLogDir(config), nodeId, roster, uploadPass, mode,
                   keepBackup);
  writeLine();
  writeLine({"*** Cleaning DownLoad.Dat ***"});
  cleanTransferLog(transferLogDir(config), nodeId, roster, downloadPass, mode,
                   keepBackup);

  release(&roster);
  writeLine();
  writeLine({"Thank you for using choosing a VARN product."});
  haltRun(0);
}

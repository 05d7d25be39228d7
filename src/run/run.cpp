#include "run/run.h"

#include "console/console.h"
#include "console/run_stop.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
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

void runCleaning() {
  for (const char* line : bannerLines)
    writeLine({line});
  PString nodeId = firstParameter();
  if (nodeId.length == 0) {
    writeLine({"* Syntax: Quorvex.Exe <Node>"});
    haltRun(100);
  }

  NodeConfig config;
  loadNodeConfig(&config);

  writeLine({"*** Reading Users.Dat ***"});
  UserRoster roster;
  loadUserRoster(&roster, userDataDir(config));
  writeLine({"Read users : ", count(roster), " total"});

  writeLine({"*** Cleaning UpLoad.Dat ***"});
  cleanTransferLog(transferLogDir(config), nodeId, roster, uploadPass);
  writeLine();
  writeLine({"*** Cleaning DownLoad.Dat ***"});
  cleanTransferLog(transferLogDir(config), nodeId, roster, downloadPass);

  release(&roster);
  writeLine();
  writeLine({"Thank you for using choosing a VARN product."});
  haltRun(0);
}

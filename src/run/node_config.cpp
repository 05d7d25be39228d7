#include "run/node_config.h"

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "run/acting_account.h"
#include "run/command_line.h"

namespace quorvex {

void loadNodeConfig(Run* run, NodeConfig* config, const PString& nodeId) {
  RecordFile file;
  PString system;
  // The environment is read into memory the host asks for: none to be had
  // is reported as for the open.
  if (codeOrNoMemory([&] {
        system = environmentValue(pstring("System"));
        return 0;
      }) != 0)
    runError(203, CheckSite::readNodeConfig);
  setName(&file, join(join(system, pstring("\\Config.")), nodeId));
  ConfigWay way = settleAccountForConfig(run, file.fileName);
  // Read as a file with no bytes would be, and so never opened.
  if (way == ConfigWay::notAFile)
    runError(100, CheckSite::readNodeConfig);
  std::uint16_t openCode = 5;
  if (way == ConfigWay::open) {
    openExisting(run, &file, nodeConfigSize);
    openCode = takeIoError();
  }
  // No memory for the file's buffer is no sign of an unset SYSTEM. The open
  // has no site of its own, and the read it was for is reported.
  if (openCode == 203)
    runError(openCode, CheckSite::readNodeConfig);
  if (openCode != 0) {
    // The name is shown uncut, and the code is not shown: whatever kept the
    // file from opening, the usual cause is an unset SYSTEM.
    writeLine({"* Could not find ", system, "\\config.", nodeId});
    writeLine(
        {"  Maybe it's because you haven't got set your SYSTEM "
         "environment"});
    haltRun(100);
  }
  readRecord(&file, config->bytes.data());
  checkIo(CheckSite::readNodeConfig);
  close(&file);
  checkIo(CheckSite::closeNodeConfig);
}

}  // namespace quorvex

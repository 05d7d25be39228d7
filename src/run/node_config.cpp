#include "run/node_config.h"

#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "run/command_line.h"

void loadNodeConfig(NodeConfig* config, const PString& nodeId) {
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
  openExisting(&file, nodeConfigSize);
  std::uint16_t openCode = takeIoError();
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
  // Whatever the names of the tree lead to, the run writes, empties,
  // replaces or shows nothing that the tree's own account could not.
  actAsOwner(&file);
  checkIo(CheckSite::readNodeConfig);
  close(&file);
  checkIo(CheckSite::closeNodeConfig);
}

#include "console/run_stop.h"
#include "host/host.h"
#include "run/run.h"

int main(int argc, char** argv) {
  host::startProcess(argc, argv);
  quorvex::startUp();
  quorvex::runCleaning();
}

#include <cstring>

#include "console/run_stop.h"
#include "data/record_file.h"

namespace quorvex {

void refuseOpening(Run* run, const PString& name, std::uint16_t code) {
  for (Refusal& refusal : run->refusals) {
    if (refusal.code == 0) {
      RecordFile named;  // cut as the run's own open cuts the name
      setName(&named, name);
      std::memcpy(refusal.fileName, named.fileName, sizeof refusal.fileName);
      refusal.code = code;
      return;
    }
  }
}

bool refused(const Run& run, const RecordFile* file) {
  for (const Refusal& refusal : run.refusals) {
    if (refusal.code != 0 &&
        std::strcmp(refusal.fileName, file->fileName) == 0) {
      setPendingIoError(refusal.code, file->fileName);
      return true;
    }
  }
  return false;
}

}  // namespace quorvex

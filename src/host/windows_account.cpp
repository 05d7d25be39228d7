// Whose rights a Windows run uses: its user's own, always.
#include "host/host.h"

namespace host {

// A Windows run has the rights its user gave it and can take no other
// account's: its handles check each file as it is opened, and no way needs
// examining for whom to act as.
int examineWay(const std::string&, bool, WayOfName* way) {
  *way = WayOfName{};
  return 0;
}

bool mayActAsAnyAccount() {
  return false;
}

int actAsAccount(std::uint32_t, std::uint32_t) {
  return 0;
}

}  // namespace host

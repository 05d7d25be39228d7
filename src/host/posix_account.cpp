// The account a run acts as. Root that cleans files another account can
// change takes that account's rights, as a user's cron job or a rotation that
// runs as the files' owner does: whatever names in the tree lead to, the run
// can then write, empty, replace or show only what that account could
// itself. The data layer decides when (see run/acting_account.h).
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"
#include "host/posix_errors.h"
#include "host/posix_way.h"

namespace host {
namespace {

// The account's own group and groups where the system knows the account,
// else `group` alone.
int takeGroupsOf(uid_t account, gid_t* group) {
  errno = 0;
  const struct passwd* entry = ::getpwuid(account);
  if (entry == nullptr)
    return ::setgroups(1, group) == 0 ? 0 : codeFromErrno(errno);
  *group = entry->pw_gid;
  return ::initgroups(entry->pw_name, *group) == 0 ? 0 : codeFromErrno(errno);
}

}  // namespace

bool mayActAsAnyAccount() {
  return ::geteuid() == 0;
}

int actAsAccount(std::uint32_t account, std::uint32_t group) {
  gid_t own = group;
  if (int code = takeGroupsOf(account, &own))
    return code;
  if (::setresgid(own, own, own) != 0 ||
      ::setresuid(account, account, account) != 0)
    return codeFromErrno(errno);
  // Each directory is walked again, with the account's own rights.
  forgetOpenedDirectories();
  // Root's rights must be gone for good, not merely set aside.
  return ::setuid(0) == 0 ? 5 : 0;
}

}  // namespace host

#include "run/acting_account.h"

#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
#include "host/host.h"

namespace quorvex {

namespace {

// Whether this run still has the rights to act as any account: none once
// it has taken one's.
bool keepsAllRights(const Run& run) {
  return !run.actingAsAccount && host::mayActAsAnyAccount();
}

int examine(const char* name, bool followLastLink, host::WayOfName* way) {
  return codeOrNoMemory(
      [&] { return host::examineWay(name, followLastLink, way); });
}

// Takes the account the way meets, once; stops at `site` when it cannot.
void actAsAccountOf(Run* run, const host::WayOfName& way, CheckSite site) {
  if (run->actingAsAccount || !way.meetsAccount)
    return;
  if (int code = host::actAsAccount(way.account, way.accountGroup))
    runError(code, site);
  run->actingAsAccount = true;
}

// A data file of the run, or the working directory where the temporary
// files are made, with what its way tells. What lies at a temporary name is
// not the run's to follow or to act as: the run removes it or stops.
struct DataFile {
  PString examined;
  bool followLastLink;
  // The run makes names beside it: a sticky directory that others may
  // write lets them make the names first.
  bool namesMadeBeside;
  CheckSite site;
  PString refused[2];
  host::WayOfName way = {};
  int code = 0;
};

std::uint16_t refusalOf(const DataFile& file) {
  if (file.code != 0)
    return static_cast<std::uint16_t>(file.code);
  bool othersLead = file.way.othersMayChangeTheWay ||
                    (file.namesMadeBeside && file.way.othersMayMakeNamesBeside);
  return othersLead ? 5 : 0;
}

}  // namespace

ConfigWay settleAccountForConfig(Run* run, const char* configName) {
  if (!keepsAllRights(*run))
    return ConfigWay::open;
  host::WayOfName way;
  int code = examine(configName, true, &way);
  if (code == 203)
    runError(code, CheckSite::readNodeConfig);
  if (code != 0)
    return ConfigWay::cannotOpen;
  actAsAccountOf(run, way, CheckSite::readNodeConfig);
  if (!run->actingAsAccount && way.othersMayChangeTheWay)
    return ConfigWay::cannotOpen;
  // What is at the name is asked again with the account's own rights: root's
  // look must tell the account nothing it could not see itself.
  if (run->actingAsAccount && examine(configName, true, &way) != 0)
    return ConfigWay::cannotOpen;
  // Nothing but a plain file's bytes are read; a directory cannot be opened
  // as a file at all.
  if (way.at == host::NameAt::directory)
    return ConfigWay::cannotOpen;
  return way.at == host::NameAt::other ? ConfigWay::notAFile : ConfigWay::open;
}

void settleAccountForData(Run* run, const NodeConfig& config,
                          const PString& nodeId) {
  if (!keepsAllRights(*run))
    return;
  PString users = userFileName(userDataDir(config));
  PString upload = transferLogName(transferLogDir(config), uploadPass);
  PString download = transferLogName(transferLogDir(config), downloadPass);
  DataFile files[] = {
      {users, true, false, CheckSite::openUserFile, {users, users}},
      {upload, true, true, CheckSite::openLog, {upload, upload}},
      {pstring("."),
       false,
       true,
       CheckSite::createTemporary,
       {temporaryName(uploadPass, nodeId),
        temporaryName(downloadPass, nodeId)}},
      {download, true, true, CheckSite::openLog, {download, download}},
  };
  for (DataFile& file : files) {
    RecordFile named;  // cut as the run's own open cuts the name
    setName(&named, file.examined);
    file.code = examine(named.fileName, file.followLastLink, &file.way);
    if (file.code == 0)
      actAsAccountOf(run, file.way, file.site);
    if (run->actingAsAccount)
      return;
  }
  for (const DataFile& file : files) {
    if (std::uint16_t code = refusalOf(file)) {
      for (const PString& name : file.refused)
        refuseOpening(run, name, code);
    }
  }
}

}  // namespace quorvex

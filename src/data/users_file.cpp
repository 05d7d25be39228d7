#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/user_roster.h"

namespace quorvex {

PString userFileName(const PString& userDataDir) {
  return join(userDataDir, pstring("\\users.dat"));
}

void loadUserRoster(Run* run, UserRoster* roster, const PString& userDataDir) {
  clear(roster);
  RecordFile users;
  setName(&users, userFileName(userDataDir));
  openExisting(run, &users, userRecordSize);
  checkIo(CheckSite::openUserFile);
  reserveNames(roster, users.length / userRecordSize);
  RecordRun batch;  // where the file's buffer holds the records
  while (!batch.reachedEnd) {
    batch.count = 0;
    batch.reachedEnd = atEnd(&users);
    checkIo(CheckSite::userFileAtEnd);
    if (!batch.reachedEnd) {
      viewRecords(&users, userBatchSize, &batch.records, &batch.count);
      checkIo(CheckSite::readUserRecord);
    }
    addUserNames(roster, batch.records, batch.count);
  }
  // A users.dat emptied and given back its length while it was read would
  // make a roster that lacks users who are there: their records would go.
  confirmUnchanged(&users);
  checkIo(CheckSite::readUserRecord);
  close(&users);
  checkIo(CheckSite::closeUserFile);
}

}  // namespace quorvex

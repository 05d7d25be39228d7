// A whole cleaning pass over fuzzed files on the fake host: the log
// keeps exactly the records whose user is in users.dat, in order, and is
// left byte for byte when nothing goes; no temporary file stays; the
// console shows one line per removed record and no control byte.
//
// Input: [flags] [users] then that many times [n][name], then the log's
// records (151 bytes each; a partial last one is left out). Flag 1 cleans
// download.dat instead of upload.dat; flag 2 puts into each record the
// name of the user its first byte picks, with the letters' case changed
// as its second byte says, so that many records stay; flag 4 makes it a
// dry run, which shows the same lines and leaves the log as it is.
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/records.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
#include "fake_host.h"
#include "fuzz_support.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static bool ready = false;
  if (!ready) {
    fakeHost.reset();
    fakeHost.setWorkingDirectory("/bbs/work");
    ready = true;
  }

  fuzz::Input input(data, size);
  std::uint8_t flags = input.byte();
  const TransferLogPass& pass = (flags & 1) ? downloadPass : uploadPass;
  bool dry = flags & 4;
  std::vector<std::string> users;
  for (int k = input.byte() % 32; k > 0 && !input.empty(); --k)
    users.push_back(input.counted());
  std::string log = input.rest();
  log.resize(log.size() / transferRecordSize * transferRecordSize);
  if ((flags & 2) && !users.empty()) {
    for (std::size_t at = 0; at < log.size(); at += transferRecordSize) {
      auto pick = static_cast<unsigned char>(log[at]);
      if (pick % (users.size() + 1) == users.size())
        continue;
      std::string name =
          fuzz::caseChanged(users[pick % (users.size() + 1)],
                            static_cast<std::uint8_t>(log[at + 1]))
              .substr(0, 71);
      log[at + transferUserOffset] = static_cast<char>(name.size());
      log.replace(at + transferUserOffset + 1, name.size(), name);
    }
  }

  std::string image;
  std::set<std::string> names;
  for (const std::string& user : users) {
    std::string record(userRecordSize, '\0');
    record[0] = static_cast<char>(user.size());
    record.replace(1, user.size(), user);
    image += record;
    names.insert(fuzz::comparedForm(user));
  }
  std::string logName = std::string("/bbs/LOGS/") + (pass.logFileName + 1);
  fakeHost.writeFile("/bbs/DATA/users.dat", image);
  fakeHost.writeFile(logName, log);

  std::string kept;
  int removed = 0;
  for (std::size_t at = 0; at < log.size(); at += transferRecordSize) {
    std::size_t length =
        static_cast<unsigned char>(log[at + transferUserOffset]);
    std::string user = log.substr(at + transferUserOffset + 1,
                                  std::min<std::size_t>(length, 71));
    if (names.count(fuzz::comparedForm(user)))
      kept += log.substr(at, transferRecordSize);
    else
      ++removed;
  }

  bindConsoleTo(ConsoleMode::line, 80);
  fakeHost.console.clear();
  Run run;
  run.options.mode = dry ? RunMode::dry : RunMode::real;
  UserRoster roster;
  loadUserRoster(&run, &roster, pstring("\\bbs\\DATA"));
  cleanTransferLog(&run, pstring("\\bbs\\LOGS"), pstring("1"), roster, pass);
  release(&roster);

  fuzz::require(pendingIoError == 0, "no failure left pending");
  fuzz::require(fakeHost.readFile(logName) == (removed && !dry ? kept : log),
                "the log holds exactly the records that passed");
  fuzz::require(
      !fakeHost.exists(std::string("/bbs/work/") + pass.tempFilePrefix + "1"),
      "no temporary file is left");
  fuzz::require(fakeHost.openHandleCount() == 0, "no handle is left open");
  fuzz::require(fuzz::onlyLineFeedsAmongControlBytes(fakeHost.console),
                "no control byte reaches the console");
  // A name cannot break its line, so the lines that begin as a removal are
  // the removals.
  int lines = 0;
  std::size_t at = 0;
  while (at < fakeHost.console.size()) {
    std::size_t end = fakeHost.console.find('\n', at);
    if (end == std::string::npos)
      end = fakeHost.console.size();
    lines += fakeHost.console.compare(at, 13, "* cleaned -> ") == 0;
    at = end + 1;
  }
  fuzz::require(lines == removed, "one line per removed record");
  std::string count = "* Dry run: " + std::to_string(removed) + " of " +
                      std::to_string(log.size() / transferRecordSize) +
                      " records would be removed.\n";
  fuzz::require(!dry || fakeHost.console.find(count) != std::string::npos,
                "a dry run counts the records it read and would remove");
  return 0;
}

// A whole cleaning pass over fuzzed files in a scratch directory: the log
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/run_stop.h"
#include "data/records.h"
#include "data/transfer_log.h"
#include "data/user_roster.h"
#include "fuzz_support.h"

namespace {

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    fuzz::require(false, "scratch directory made");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string root = fuzz::scratchDirectory();
  static bool ready = false;
  if (!ready) {
    makeDirectory(root + "/DATA");
    makeDirectory(root + "/LOGS");
    makeDirectory(root + "/work");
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
  std::string logName = root + "/LOGS/" + (pass.logFileName + 1);
  fuzz::writeFileBytes(root + "/DATA/users.dat", image);
  fuzz::writeFileBytes(logName, log);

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

  // The pass makes its temporary file in the working directory; the fuzzer
  // keeps its own relative names, so it gets its directory back after.
  int fuzzerDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fuzz::require(::chdir((root + "/work").c_str()) == 0, "in the work dir");
  bindConsoleTo(ConsoleMode::line, 80);
  fuzz::clearCaptured();
  UserRoster roster;
  loadUserRoster(&roster, pstring(fuzz::dosNameOf(root + "/DATA")));
  cleanTransferLog(pstring(fuzz::dosNameOf(root + "/LOGS")), pstring("1"),
                   roster, pass, dry ? RunMode::dry : RunMode::real, false);
  release(&roster);

  fuzz::require(pendingIoError == 0, "no failure left pending");
  fuzz::require(fuzz::readFileBytes(logName) == (removed && !dry ? kept : log),
                "the log holds exactly the records that passed");
  fuzz::require(
      ::access((pass.tempFilePrefix + std::string("1")).c_str(), F_OK) != 0,
      "no temporary file is left");
  fuzz::require(::fchdir(fuzzerDirectory) == 0,
                "back in the fuzzer's directory");
  ::close(fuzzerDirectory);
  fuzz::require(fuzz::onlyLineFeedsAmongControlBytes(fuzz::console),
                "no control byte reaches the console");
  // A name cannot break its line, so the lines that begin as a removal are
  // the removals.
  int lines = 0;
  std::size_t at = 0;
  while (at < fuzz::console.size()) {
    std::size_t end = fuzz::console.find('\n', at);
    if (end == std::string::npos)
      end = fuzz::console.size();
    lines += fuzz::console.compare(at, 13, "* cleaned -> ") == 0;
    at = end + 1;
  }
  fuzz::require(lines == removed, "one line per removed record");
  return 0;
}

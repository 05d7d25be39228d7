// The roster from a users.dat image: every record's name is found, names
// that no record holds are not, and the count is the number of records.
//
// Input: [copies] [records] then that many times [length byte][n][n bytes]
// (the record's name field: a length byte that may count past the bytes
// given, into the record's filler), then probe names, each [n][n bytes];
// variants of the records' names are probed too.
// The records are written `copies` times, each copy's names followed by the
// copy's number, so that the index has to grow.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/user_roster.h"
#include "fake_host.h"
#include "fuzz_support.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  int copies = 1 + input.byte() % 4;
  int records = input.byte();
  std::vector<std::pair<std::uint8_t, std::string>> fields;
  for (int i = 0; i < records && !input.empty(); ++i) {
    std::uint8_t length = input.byte();
    fields.emplace_back(length, input.counted());
  }
  std::vector<std::string> probes;
  while (!input.empty())
    probes.push_back(input.counted());
  // Each name also in another case and cut or grown around the 30th byte,
  // where the comparison stops.
  for (const auto& [length, given] : fields) {
    std::string name = given.substr(0, length);
    probes.push_back(fuzz::caseChanged(name, length));
    probes.push_back(fuzz::caseChanged(name, 0xFF));
    for (std::size_t cut : {29, 30, 31})
      probes.push_back(name.substr(0, cut));
    probes.push_back(name + "x");
    probes.push_back(name.substr(0, 30) + "\x82");
  }

  std::string image;
  std::set<std::string> names;
  for (int copy = 0; copy < copies; ++copy) {
    for (const auto& [length, given] : fields) {
      std::string record(userRecordSize, '\x55');
      std::string chars = copy == 0 ? given : given + std::to_string(copy);
      chars = chars.substr(0, userRecordSize - 1);
      record[0] = static_cast<char>(length);
      record.replace(1, chars.size(), chars);
      image += record;
      names.insert(fuzz::comparedForm(record.substr(1, length)));
    }
  }
  fakeHost.writeFile("/bbs/DATA/USERS.DAT", image);

  Run run;
  UserRoster roster;
  loadUserRoster(&run, &roster, pstring("\\bbs\\DATA"));
  fuzz::require(
      count(roster) == static_cast<int>(image.size() / userRecordSize),
      "one name per record");
  for (std::size_t at = 0; at < image.size(); at += userRecordSize) {
    std::size_t length = static_cast<unsigned char>(image[at]);
    std::string name = image.substr(at + 1, length);
    fuzz::require(contains(roster, lookupKey(name)),
                  "every record's name is in the roster");
  }
  for (const std::string& probe : probes) {
    bool expected = names.count(fuzz::comparedForm(probe)) > 0;
    fuzz::require(contains(roster, lookupKey(probe)) == expected,
                  "a name is in the roster exactly when a record holds it");
  }
  release(&roster);
  fuzz::require(count(roster) == 0 && !contains(roster, lookupKey("")),
                "a released roster is empty");
  return 0;
}

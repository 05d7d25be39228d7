// Single failures of the host that are easy to answer wrongly: each must
// stop the run with the host's own code for it, with the logs as they were
// and with their mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sweep.h"

namespace {

struct SingleFault {
  const char* label;
  std::function<bool(const SweepPoint&)> chooses;  // the first such call
  const char* error;
  int code;
  int site;
};

bool listingFor(const SweepPoint& point, const char* call, int site) {
  return point.call.name == call && point.site == site;
}

TEST(SingleFault, StopsWithTheHostsOwnCode) {
  REQUIRE_STRACE();
  SweepScenario scenario({"SameFileSystem", false, true});
  std::vector<SweepPoint> points = scenario.points(scenario.referenceTrace());
  const SingleFault cases[] = {
      // A directory listed to match a name in any case: a failure to list
      // it tells nothing of the name, so it is neither a missing file (2)
      // nor a leave to create the temporary file without the listing.
      {"the logs' directory cannot be opened for listing",
       [](const SweepPoint& p) {
         return listingFor(p, "openat", site::openLog);
       },
       "EIO", 162, site::openLog},
      {"the users' directory cannot be read",
       [](const SweepPoint& p) {
         return listingFor(p, "getdents64", site::openUsers);
       },
       "EIO", 162, site::openUsers},
      {"no descriptor left to list the working directory",
       [](const SweepPoint& p) {
         return listingFor(p, "openat", site::createTemporary);
       },
       "EMFILE", 4, site::createTemporary},
      {"no descriptor left to list the logs' directory for the replacement",
       [](const SweepPoint& p) {
         return listingFor(p, "openat", site::replaceLog);
       },
       "EMFILE", 4, site::replaceLog},
      // Ignored, it would let the cleaned log take the old one's place
      // with the mode of a new file.
      {"the cleaned log's mode cannot be set",
       [](const SweepPoint& p) { return p.call.name == "fchmod"; }, "EIO", 162,
       site::replaceLog},
  };
  for (const SingleFault& c : cases) {
    auto point = std::find_if(points.begin(), points.end(), c.chooses);
    ASSERT_NE(point, points.end()) << c.label << ": no such call in the run";
    scenario.reset();
    Outcome failed =
        run(scenario.launch(injectPrefix(point->call.name, point->call.ordinal,
                                         std::string("error=") + c.error)));
    EXPECT_EQ(failed.status, c.code) << c.label;
    EXPECT_EQ(failed.report, failureReport(c.code, c.site)) << c.label;
    EXPECT_EQ(scenario.checkLogs(0, c.label), "");
    EXPECT_EQ(scenario.checkRecovery(c.label), "");
  }
}

}  // namespace

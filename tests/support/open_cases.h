// What opening or creating a record file answers at each kind of name: the
// same on every host, the fake one included. Each test lays out the names
// with its own host's files before it runs the cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "console/run_stop.h"
#include "data/record_file.h"

namespace quorvex {

struct OpenCase {
  const char* name;
  bool create;
  int expected;
};

inline constexpr OpenCase openCases[] = {
    {"missing", false, 2},
    {"nodir\\file", false, 3},
    {"nodir\\file", true, 3},
    {"readonly", false, 5},  // refused also for root
    {"readonly", true, 5},
    {"dir", false, 5},
    {"dir", true, 5},
    {"link", true, 5},  // never created or cut through a link
    {"link-to-nothing", true, 5},
    {"link", false, 0},      // an existing file through a link opens
    {"Q:\\file", false, 3},  // a drive that is not mapped
};

// `name` names a record file as the test's host lays names out.
template <typename Name>
void checkOpenCases(Name name, std::uint16_t recordSize) {
  Run run;
  for (const OpenCase& c : openCases) {
    RecordFile file;
    name(&file, c.name);
    if (c.create)
      createOrTruncate(&run, &file, recordSize);
    else
      openExisting(&run, &file, recordSize);
    EXPECT_EQ(takeIoError(), c.expected)
        << c.name << (c.create ? " create" : "");
    EXPECT_EQ(file.state, c.expected == 0 ? RecordFileState::open
                                          : RecordFileState::closed);
    if (file.state == RecordFileState::open)
      close(&file);
  }
}

}  // namespace quorvex

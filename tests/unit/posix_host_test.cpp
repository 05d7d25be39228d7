// The POSIX host's own rules: its error codes.
#include <gtest/gtest.h>

#include <cerrno>

#include "host/posix_errors.h"

namespace {

struct ErrnoCase {
  int error;
  int code;
  int writeCode;
};

TEST(PosixErrors, BecomeTheDosCodes) {
  const ErrnoCase cases[] = {
      {ENOENT, 2, 2},
      {ENOTDIR, 3, 3},
      {ENAMETOOLONG, 3, 3},
      {ELOOP, 3, 3},
      {EMFILE, 4, 4},
      {ENFILE, 4, 4},
      {EACCES, 5, 5},
      {EPERM, 5, 5},
      {EISDIR, 5, 5},  // a directory where a file is expected
      {EROFS, 150, 150},
      {ENXIO, 152, 152},
      {ENODEV, 152, 152},
      {ENOMEDIUM, 152, 152},
      {EIO, 162, 162},
      {ENOSPC, 162, 101},  // a record that a write could not store whole
      {EDQUOT, 162, 101},
      {EFBIG, 162, 101},
      {EBUSY, 162, 162},  // every other error
      {EINVAL, 162, 162},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(host::codeFromErrno(c.error), c.code) << c.error;
    EXPECT_EQ(host::writeCodeFromErrno(c.error), c.writeCode) << c.error;
  }
}

}  // namespace

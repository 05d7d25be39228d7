// The unit tests' entry point on Windows: without a filter of the caller's
// own, the tests that hold only on POSIX are left out (CMakeLists.txt names
// them and says why).
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
  bool filtered = false;
  for (int i = 1; i < argc; ++i)
    filtered = filtered || std::strncmp(argv[i], "--gtest_filter", 14) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (!filtered)
    GTEST_FLAG_SET(filter, "-" QUORVEX_EXCLUDED_TESTS);
  return RUN_ALL_TESTS();
}

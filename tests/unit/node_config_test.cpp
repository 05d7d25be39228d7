#include "run/node_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "capture.h"
#include "console/console.h"
#include "data/record_file.h"
#include "failing_allocation.h"

using namespace quorvex;

namespace {

// Memory is not a missing configuration: the run stops with 203 and the
// failure report, not with the message about SYSTEM.
TEST(NodeConfigDeathTest, WithoutMemoryForTheBufferStopsWith203) {
  ScratchDirectory scratch;
  writeFile("CONFIG.1", std::string(10000, '\0'));
  EXPECT_EXIT(
      {
        bindConsoleTo(ConsoleMode::line, 80);
        int report = ::open("report", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(report, 1);
        ::setenv("SYSTEM", scratch.path.c_str(), 1);
        failAllocationsOf(recordBufferSize);
        ::Run run;  // in full: gtest's Test::Run() hides the type
        NodeConfig config;
        loadNodeConfig(&run, &config, pstring("1"));
      },
      ::testing::ExitedWithCode(203), "^$");
  EXPECT_EQ(readFile("report"), "Runtime error 203 at 0000:0051.\r\n");
}

}  // namespace

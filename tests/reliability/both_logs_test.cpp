// Both logs at once (--parallel): the download pass's lines wait for the
// main thread, and so does its log's replacement, in bounded memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "capture.h"
#include "harness.h"

namespace {

// A BBS whose download log loses `removals` records of Gone and keeps Sysop's.
void buildTree(Tree* tree, int removals) {
  tree->nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree->users({"Sysop"});
  tree->uploads({"Gone", "Sysop"});
  Names downloads(static_cast<std::size_t>(removals), "Gone");
  downloads.push_back("Sysop");
  tree->downloads(downloads);
}

Launch launchOn(const Tree& tree) {
  Launch launch;
  launch.environment = tree.environment();
  launch.directory = tree.workDirectory;
  launch.arguments = {"1", "--parallel"};
  return launch;
}

// The console on a small pipe that the test stops reading once the download
// pass's lines begin: the main thread then waits to show them while the
// download thread has long filtered its log. The break comes there; a run
// of one pass after the other would leave the download log as it was.
TEST(BothLogsAtOnce, ABreakDuringTheDownloadPassesLinesLeavesItsLogAsItWas) {
  Tree tree;
  buildTree(&tree, 1500);
  std::string download = readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT"));
  Launch launch = launchOn(tree);
  launch.console = ConsoleTo::pipe;
  launch.pipeCapacity = 4096;
  Running running(launch);
  ASSERT_TRUE(running.readConsoleUntil("*** Cleaning DownLoad.Dat ***"));
  ASSERT_TRUE(running.readConsoleUntil("* cleaned -> Gone"));
  // Long enough for the download thread to reach its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string upload = readFile(tree.path("BBS/LOGS/UPLOAD.DAT"));
  EXPECT_TRUE(upload == transferRecord("Sysop", 1)) << "the upload log";
  EXPECT_TRUE(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")) == download)
      << "replaced while its lines still waited";
  ::kill(running.pid(), SIGINT);
  Outcome outcome = running.wait();
  EXPECT_EQ(outcome.status, 255);
  EXPECT_NE(outcome.console.find("^C"), std::string::npos);
  EXPECT_EQ(outcome.console.find("Done cleaning Download.Dat"),
            std::string::npos);
  EXPECT_TRUE(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")) == download);
  EXPECT_TRUE(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")) == upload);
}

// The lines wait in a buffer of fixed size: ten times the removals, both
// well past what it holds, take no more memory to speak of.
TEST(BothLogsAtOnce, MemoryDoesNotGrowWithTheRemovals) {
  if (::access("/usr/bin/time", X_OK) != 0)
    GTEST_SKIP() << "needs /usr/bin/time (package time)";
  long peak[2] = {};
  int removals[2] = {100000, 1000000};
  for (int i = 0; i < 2; ++i) {
    Tree tree;
    buildTree(&tree, removals[i]);
    std::string peakFile = tree.root + "/peak";
    Launch launch = launchOn(tree);
    launch.prefix = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
    Outcome outcome = run(launch);
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    ASSERT_TRUE(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT") == Names{"Sysop"});
    peak[i] = std::stol(readFile(peakFile));
  }
  // In KiB: the log's buffers and the console's text are the same at both.
  EXPECT_LT(peak[1] - peak[0], 1024)
      << peak[0] << " KiB at " << removals[0] << " removals, " << peak[1]
      << " KiB at " << removals[1];
}

}  // namespace

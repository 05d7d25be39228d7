// The real program when the memory runs out at each of its requests in turn
// and stays gone (a preloaded malloc that fails from the N-th request on):
// whatever part of it asked, in the program, the C++ library or the system's
// library, the run ends with 203 and its failure report, or completes where
// nothing needed the memory, never aborted; no log loses a record; and the
// next run, with memory, completes the cleaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tree.h"

namespace {

const Names users = {"Sysop", "Jane Doe"};
const Names uploads = {"Sysop", "Gone User", "Jane Doe"};
const Names downloads = {"Jane Doe", "Left Long Ago"};
const Names keptUploads = {"Sysop", "Jane Doe"};
const Names keptDownloads = {"Jane Doe"};

void makeTree(Tree* tree) {
  tree->nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree->users(users);
  tree->uploads(uploads);
  tree->downloads(downloads);
}

// What a run that stopped may not leave: a copy of its own beside a log.
// A backup is the old log itself, kept as asked. Without memory the run
// cannot settle its private directory beside a log, and leaves that (only
// that) for the next run, `mayLeavePrivate`.
std::string leftBesideTheLogs(const Tree& tree, bool mayLeavePrivate) {
  std::string left;
  for (const auto& entry :
       std::filesystem::directory_iterator(tree.path("BBS/LOGS"))) {
    std::string name = entry.path().filename();
    bool isPrivate =
        name.starts_with(".UPLOAD.DAT.") || name.starts_with(".DOWNLOAD.DAT.");
    if (name != "UPLOAD.DAT" && name != "DOWNLOAD.DAT" &&
        name != "UPLOAD.BAK" && name != "DOWNLOAD.BAK" &&
        !(isPrivate && mayLeavePrivate))
      left += name + " ";
  }
  return left;
}

struct Mode {
  const char* label;
  std::vector<std::string> arguments;
};

void PrintTo(const Mode& mode, std::ostream* out) {
  *out << mode.label;
}

const Mode modes[] = {
    {"Real", {"1"}},
    {"DryRun", {"--dry-run", "1"}},
    {"WithBackup", {"--backup", "1"}},
    {"LongCommandLine", {"--dry-run", "--backup", "1"}},
};

class MemoryGone : public ::testing::TestWithParam<Mode> {};

TEST_P(MemoryGone, EveryRunEndsWith203OrCompletesAndLosesNothing) {
  const std::regex report("Runtime error 203 at 0000:[0-9A-F]{4}\\.\r\n");
  int stops = 0, completedInARow = 0;
  for (int from = 1; completedInARow < 20; ++from) {
    SCOPED_TRACE("memory gone from request " + std::to_string(from));
    ASSERT_LT(from, 2000) << "the run never completed";
    Tree tree;
    makeTree(&tree);
    std::vector<std::string> environment = tree.environment();
    environment.push_back("LD_PRELOAD=" QUORVEX_FAILING_MALLOC);
    environment.push_back("QUORVEX_TEST_FAIL_MALLOC_FROM=" +
                          std::to_string(from));
    RunResult result =
        runQuorvex(GetParam().arguments, environment, tree.workDirectory);
    if (result.status == 0) {
      EXPECT_EQ(result.report, "");
      ++completedInARow;
    } else {
      EXPECT_EQ(result.status, 203) << result.console;
      EXPECT_TRUE(std::regex_match(result.report, report)) << result.report;
      ++stops;
      completedInARow = 0;
    }
    EXPECT_EQ(leftBesideTheLogs(tree, true), "");
    Names up = tree.namesIn("BBS/LOGS/UPLOAD.DAT");
    Names down = tree.namesIn("BBS/LOGS/DOWNLOAD.DAT");
    EXPECT_TRUE(up == uploads || up == keptUploads);
    EXPECT_TRUE(down == downloads || down == keptDownloads);
    EXPECT_EQ(runQuorvex({"1"}, tree.environment(), tree.workDirectory).status,
              0);
    EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), keptUploads);
    EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), keptDownloads);
    EXPECT_EQ(leftBesideTheLogs(tree, false), "");
  }
  EXPECT_GT(stops, 0);
  std::printf("[ swept    ] %s: %d runs stopped with 203\n", GetParam().label,
              stops);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryGone, ::testing::ValuesIn(modes),
                         [](const auto& info) { return info.param.label; });

}  // namespace

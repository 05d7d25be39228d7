// Another node writes to the log while a pass is cleaning it.
//
// The run is held inside its filter without any timing: its console is a
// pipe of one page that the test stops reading as soon as the first removal
// shows. The log is open by then, and the run cannot reach the replacement
// before the test reads again, since more removal lines remain than the pipe
// holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace {

const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};

// The records of the fixture's one remaining user, in order.
std::string sysopRecordsOf(const std::string& log) {
  std::string kept;
  for (std::size_t at = 0; at + 151 <= log.size(); at += 151) {
    if (log.compare(at + 79, 6, "\5Sysop") == 0)
      kept += log.substr(at, 151);
  }
  return kept;
}

struct OtherNode {
  const char* label;
  std::function<void(const Tree&, const std::string& log)> writes;
  // Where the run notices: at the replacement, or, for a log cut short, at
  // the read that finds the records gone.
  int site = 0x0284;
};

TEST(OtherNode, WritingDuringThePassIsNeverOverwritten) {
  const std::string appended = transferRecord("Sysop", 900);
  const OtherNode nodes[] = {
      {"appends a record",
       [&](const Tree&, const std::string& log) {
         int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, appended.data(), appended.size()),
                   static_cast<ssize_t>(appended.size()));
         ::close(fd);
       }},
      {"rewrites a record in place",
       [&](const Tree&, const std::string& log) {
         int fd = ::open(log.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, appended.data(), appended.size(), 0),
                   static_cast<ssize_t>(appended.size()));
         ::close(fd);
       }},
      {"puts a copy in its place, same bytes and time",
       [&](const Tree& tree, const std::string& log) {
         std::string copy = tree.path("BBS/LOGS/copy");
         writeFile(copy, readFile(log));
         ::utimensat(AT_FDCWD, copy.c_str(), longAgo, 0);
         ASSERT_EQ(::rename(copy.c_str(), log.c_str()), 0);
       }},
      {"cuts the log short",
       [&](const Tree&, const std::string& log) {
         ASSERT_EQ(::truncate(log.c_str(), 151), 0);
       },
       0x01D8},
  };
  for (const OtherNode& node : nodes) {
    Tree tree;
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop", "Jane Doe"});
    // More records than the run reads ahead, so that a cut is met by a read.
    const int records = 3000;
    Names uploads;
    for (int i = 0; i < records; ++i)
      uploads.push_back(i % 6 == 0 ? "Sysop" : "Gone " + std::to_string(i));
    tree.uploads(uploads);
    tree.downloads({"Gone", "Sysop"});
    std::string log = tree.path("BBS/LOGS/UPLOAD.DAT");
    ::utimensat(AT_FDCWD, log.c_str(), longAgo, 0);
    std::string keptBefore;
    for (int i = 0; i < records; i += 6)
      keptBefore += transferRecord("Sysop", i);
    std::string download = readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT"));

    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    launch.console = ConsoleTo::pipe;
    launch.pipeCapacity = 4096;
    Running running(launch);
    ASSERT_TRUE(running.readConsoleUntil("* cleaned -> ")) << node.label;
    node.writes(tree, log);
    std::string written = readFile(log);
    Outcome outcome = running.wait();

    EXPECT_EQ(outcome.status, 32) << node.label;
    EXPECT_EQ(outcome.report, failureReport(32, node.site)) << node.label;
    // What is cut off under the run is never taken for records: no removal
    // of a user the file does not name is shown.
    EXPECT_EQ(outcome.console.find("* cleaned -> \n"), std::string::npos)
        << node.label;
    EXPECT_TRUE(readFile(log) == written)
        << node.label << ": the log holds what the other node wrote";
    EXPECT_TRUE(readFile(tree.path("BBS/LOGS/DOWNLOAD.DAT")) == download)
        << node.label << ": the download log is untouched";
    // Left in place with the kept records; the first of them is copied from
    // the log when the first record is dropped, which may come after the
    // other node's rewrite.
    if (node.site == 0x0284) {
      EXPECT_EQ(readFile(tree.workDirectory + "/upload.1").size(),
                keptBefore.size())
          << node.label << ": the temporary file is left in place";
    }

    // Once the other node is done, the next run cleans what it wrote.
    Outcome next = run(launch);
    EXPECT_EQ(next.status, 0) << node.label;
    EXPECT_TRUE(readFile(log) == sysopRecordsOf(written))
        << node.label << ": the other node's records are kept";
    EXPECT_EQ(entriesOf(tree.workDirectory), std::vector<std::string>{})
        << node.label;
  }
}

}  // namespace

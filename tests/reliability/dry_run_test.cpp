// What a dry run meets where the real run would stop before it changes a
// log: another run's lock, a working directory that was removed or is too
// small for the cleaned log; and that on an overlay it changes nothing, not
// even by opening a file for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "capture.h"
#include "harness.h"
#include "report_sites.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// Names of `count` users, every `orphanEvery`-th one gone from users.dat
// (none when 0), the first of them at `firstOrphan`.
Names logOf(int count, int firstOrphan, int orphanEvery) {
  Names names;
  for (int i = 0; i < count; ++i) {
    bool orphan = i == firstOrphan || (orphanEvery > 0 && i > firstOrphan &&
                                       (i - firstOrphan) % orphanEvery == 0);
    names.push_back(orphan ? "Gone " + std::to_string(i) : "Sysop");
  }
  return names;
}

struct DryRunTree {
  explicit DryRunTree(const Names& uploads, const std::string& parent = "")
      : tree(parent) {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads(uploads);
    tree.downloads({"Sysop", "Lost"});
    upload = readFile(log());
  }

  std::string log() const { return tree.path("BBS/LOGS/UPLOAD.DAT"); }

  Launch launch(bool dry) const {
    Launch launch;
    launch.environment = tree.environment();
    launch.directory = tree.workDirectory;
    if (dry)
      launch.arguments = {"--dry-run", "1"};
    return launch;
  }

  Tree tree;
  std::string upload;
};

// A file system mounted for the test, or the reason it could not be.
struct Mount {
  Mount(const std::string& source, const std::string& target, const char* type,
        const std::string& options)
      : target(target) {
    if (::mount(source.c_str(), target.c_str(), type, 0, options.c_str()) != 0)
      refusal = std::string("mount -t ") + type + ": " + std::strerror(errno);
  }
  ~Mount() {
    if (refusal.empty())
      ::umount2(target.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  std::string target;
  std::string refusal;  // empty when mounted
};

// Another run's lock stops the real run at the log's open, before anything
// changed: the dry run stops there too. Its own probe of the lock is given
// back at once, so that a dry run held in its pass stops no real run.
TEST(DryRun, StopsAtALogAnotherRunHoldsAndHoldsNoLockItself) {
  DryRunTree bbs(logOf(3000, 1, 3));
  int other = ::open(bbs.log().c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  for (bool dry : {true, false}) {
    Outcome outcome = run(bbs.launch(dry));
    EXPECT_EQ(outcome.status, 32) << dry;
    EXPECT_EQ(outcome.report, failureReport(32, site::openLog)) << dry;
  }
  ::close(other);
  EXPECT_TRUE(readFile(bbs.log()) == bbs.upload);

  Launch held = bbs.launch(true);
  held.console = ConsoleTo::pipe;
  held.pipeCapacity = 4096;
  Running dry(held);
  ASSERT_TRUE(dry.readConsoleUntil("* cleaned -> "));
  int probe = ::open(bbs.log().c_str(), O_RDONLY);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  EXPECT_EQ(dry.wait().status, 0);
}

// A shell may stay in a directory that was removed: the temporary file
// cannot be made there, 2 at its creation, dry as real, whatever the
// removed directory's permissions say.
TEST(DryRun, ForeseesARemovedWorkingDirectory) {
  DryRunTree bbs(logOf(10, 1, 0));
  for (bool writable : {true, false}) {
    for (bool dry : {true, false}) {
      Launch launch = bbs.launch(dry);
      launch.directory = bbs.tree.root + "/gone";
      ASSERT_TRUE(fs::create_directory(launch.directory));
      if (!writable)
        ::chmod(launch.directory.c_str(), 0555);
      launch.prefix = {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$@\"", "sh"};
      Outcome outcome = run(launch);
      EXPECT_EQ(outcome.status, 2) << dry << writable;
      EXPECT_EQ(outcome.report, failureReport(2, site::createTemporary))
          << dry << writable;
      EXPECT_TRUE(readFile(bbs.log()) == bbs.upload) << dry << writable;
    }
  }
}

// A working directory too small for the kept records stops the real run
// with 101 where the write that finds it full is made: during the filter
// once the records kept before the first removal are copied, at the flush
// when all that is kept waits in the buffer till then. The dry run, which
// writes nothing, stops at the same place.
TEST(DryRun, ForeseesAWorkingDirectoryTooSmallForTheCleanedLog) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a small file system";
  struct Case {
    const char* label;
    Names uploads;
    const char* size;
    std::size_t leftover;  // bytes of a file a stopped run left at upload.1
    int status;
    int site;
  };
  const Case cases[] = {
      {"kept records copied during the filter", logOf(3000, 1500, 0), "64k", 0,
       101, site::writeTemporary},
      {"kept records all in the buffer at the flush", logOf(1000, 0, 0), "64k",
       0, 101, site::flushTemporary},
      {"room enough", logOf(1000, 0, 0), "160k", 0, 0, 0},
      // The real run removes it before it makes its own: its room counts.
      {"room enough once a leftover is gone", logOf(1000, 0, 0), "160k", 100000,
       0, 0},
  };
  for (const Case& c : cases) {
    DryRunTree bbs(c.uploads);
    // Root's alone, as a working directory of a root run must be.
    Mount small("tmpfs", bbs.tree.workDirectory, "tmpfs",
                std::string("size=") + c.size + ",mode=0755");
    if (!small.refusal.empty())
      GTEST_SKIP() << small.refusal;
    for (bool dry : {true, false}) {
      if (c.leftover > 0)
        writeFile(bbs.tree.workDirectory + "/upload.1",
                  std::string(c.leftover, 'x'));
      Outcome outcome = run(bbs.launch(dry));
      EXPECT_EQ(outcome.status, c.status) << c.label << (dry ? ", dry" : "");
      EXPECT_EQ(outcome.report,
                c.status == 0 ? "" : failureReport(c.status, c.site))
          << c.label << (dry ? ", dry" : "");
    }
  }
}

// On an overlay a file opened for writing is copied into the upper layer,
// whether or not anything is written: a dry run leaves that layer empty,
// also when it stops at another run's lock as the real run does.
TEST(DryRun, OnAnOverlayLeavesTheUpperLayerEmpty) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to mount an overlay";
  DryRunTree bbs(logOf(30, 1, 3));
  ScratchDirectory layers;
  Mount upperFileSystem("tmpfs", layers.path, "tmpfs", "size=1m");
  if (!upperFileSystem.refusal.empty())
    GTEST_SKIP() << upperFileSystem.refusal;
  std::string upper = layers.path + "/upper";
  std::string work = layers.path + "/work";
  fs::create_directory(upper);
  fs::create_directory(work);
  Mount overlay(
      "overlay", bbs.tree.root, "overlay",
      "lowerdir=" + bbs.tree.root + ",upperdir=" + upper + ",workdir=" + work);
  if (!overlay.refusal.empty())
    GTEST_SKIP() << overlay.refusal;

  Outcome dry = run(bbs.launch(true));
  EXPECT_EQ(dry.status, 0) << dry.console;
  EXPECT_EQ(entriesOf(upper), std::vector<std::string>{});

  int other = ::open(bbs.log().c_str(), O_RDONLY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  for (bool asDry : {true, false}) {
    Outcome held = run(bbs.launch(asDry));
    EXPECT_EQ(held.status, 32) << asDry;
    EXPECT_EQ(held.report, failureReport(32, site::openLog)) << asDry;
    if (asDry) {
      EXPECT_EQ(entriesOf(upper), std::vector<std::string>{});
    }
  }
  ::close(other);
}

}  // namespace

// The data layer's record files on the real POSIX host, for what only a
// kernel shows: the modes a umask would give, links the kernel follows or
// refuses, a file-size limit, descriptors that are given again once closed,
// and the process's own allocator. The rest of the record file's rules run
// in-process on the fake host (record_file_test.cpp).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "capture.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "failing_allocation.h"
#include "open_cases.h"

using namespace quorvex;

namespace {

constexpr std::uint16_t size = 151;

// The code the last operation left, consumed as the run would.
int code() {
  int c = pendingIoError;
  pendingIoError = 0;
  return c;
}

// Records of distinct bytes, so that a record out of place shows.
std::string records(int count, int first = 0) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) {
    for (int b = 0; b < size; ++b)
      bytes += static_cast<char>((i * 7 + b) & 0xFF);
  }
  return bytes;
}

int openDescriptorCount() {
  auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<int>(std::distance(entries, {}));
}

class PosixRecordFileTest : public ::testing::Test {
 protected:
  PosixRecordFileTest() { pendingIoError = 0; }
  void name(RecordFile* file, const std::string& fileName) {
    setName(file, pstring(fileName));
  }
  ScratchDirectory scratch;
  ::Run run;  // in full: gtest's Test::Run() hides the type
};

// A new file holds records of the logs before it may take a log's place:
// only its owner may read it, and the owner may always write it.
TEST_F(PosixRecordFileTest, NewFileIsForItsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {000, 022, 0277}) {
    mode_t saved = ::umask(mask);
    RecordFile file;
    name(&file, "new");
    createOrTruncate(&run, &file, size);
    EXPECT_EQ(code(), 0) << mask;
    close(&file);
    releaseLock(&file);
    ::umask(saved);
    struct stat info;
    ASSERT_EQ(::stat("new", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << mask;
  }
}

TEST_F(PosixRecordFileTest, OpenFailureCodes) {
  std::filesystem::create_directory("dir");
  writeFile("readonly", records(1));
  ::chmod("readonly", 0444);
  std::filesystem::create_symlink("elsewhere", "link-to-nothing");
  writeFile("target", records(2));
  std::filesystem::create_symlink("target", "link");

  checkOpenCases(
      [this](RecordFile* file, const char* fileName) { name(file, fileName); },
      size);
  EXPECT_EQ(readFile("readonly"), records(1));
  EXPECT_EQ(readFile("target"), records(2));
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));

  RecordFile readOnly;
  name(&readOnly, "readonly");
  erase(&readOnly);
  EXPECT_EQ(code(), 5);
}

// A full disk in the middle of the buffer: the write reports 101, and what
// the file system took stays in the file.
TEST_F(PosixRecordFileTest, ShortWriteKeepsWhatTheFileSystemTook) {
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {3 * size + 50, 3 * size + 50};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    RecordFile file;
    setName(&file, pstring("full"));
    createOrTruncate(&run, &file, size);
    std::string bytes = records(4);
    for (int i = 0; i < 4; ++i)
      writeRecord(&file, bytes.data() + i * size);
    close(&file);
    ::_exit(pendingIoError);
  }
  int status;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(readFile("full"), records(4).substr(0, 3 * size + 50));
}

// The buffer is had before the file is opened: without it nothing is opened
// or created, and the file stays closed.
TEST_F(PosixRecordFileTest, WithoutMemoryForTheBufferNothingIsOpenedOrCreated) {
  writeFile("log", records(2));
  int descriptors = openDescriptorCount();
  RecordFile existing, created;
  name(&existing, "log");
  name(&created, "new");
  failAllocationsOf(recordBufferSize);
  openExisting(&run, &existing, size);
  int openCode = code();
  createOrTruncate(&run, &created, size);
  int createCode = code();
  serveAllAllocations();
  EXPECT_EQ(openCode, 203);
  EXPECT_EQ(createCode, 203);
  EXPECT_EQ(existing.state, RecordFileState::closed);
  EXPECT_EQ(created.state, RecordFileState::closed);
  EXPECT_FALSE(std::filesystem::exists("new"));
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

// The start of the log is copied within the system, the writes that follow
// go after it, and a start the source no longer has fails the copy (32).
TEST_F(PosixRecordFileTest, CopiedStartIsFollowedByTheLaterWrites) {
  writeFile("log", records(5));
  RecordFile log, copy;
  name(&log, "log");
  openExisting(&run, &log, size);
  name(&copy, "copy");
  createOrTruncate(&run, &copy, size);
  ASSERT_EQ(code(), 0);
  copyStartOf(&copy, &log, 3 * size);
  EXPECT_EQ(code(), 0);
  writeRecord(&copy, records(1, 9).data());
  close(&copy);
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(readFile("copy"), records(3) + records(1, 9));

  createOrTruncate(&run, &copy, size);
  copyStartOf(&copy, &log, 6 * size);
  EXPECT_EQ(code(), 32);
  close(&copy);
  close(&log);
  EXPECT_EQ(code(), 0);
}

}  // namespace

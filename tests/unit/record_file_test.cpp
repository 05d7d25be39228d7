// The data layer's record files, in-process on the fake host: reads and
// writes through the buffer, the codes of each state and of each failure to
// open, names, and a stop's write-out. What only a real kernel shows is
// record_file_posix_test.cpp's.
#include "data/record_file.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/run_stop.h"
#include "fake_host.h"
#include "open_cases.h"

using namespace quorvex;

namespace {

constexpr std::uint16_t size = 151;
// Record counts that fill the buffer just short of, and just past, its end.
constexpr int bufferFull = static_cast<int>(recordBufferSize / size);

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

// Files of the fake host's working directory, "/".
void writeFile(const std::string& name, const std::string& bytes) {
  fakeHost.writeFile(name, bytes);
}

std::string readFile(const std::string& name) {
  return fakeHost.readFile(name);
}

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() {
    fakeHost.reset();
    pendingIoError = 0;
  }
  void name(RecordFile* file, const std::string& fileName) {
    setName(file, pstring(fileName));
  }
  ::Run run;  // in full: gtest's Test::Run() hides the type
};

// One record at a time, or as many as the buffer holds in place (16 at a
// time, so that a run ends across the buffer's end).
void readAll(RecordFile* file, bool inPlace, std::string* read, int* failure) {
  char record[size];
  while (!atEnd(file) && *failure == 0) {
    if (inPlace) {
      const char* viewed;
      std::size_t count;
      viewRecords(file, 16, &viewed, &count);
      if ((*failure = code()) == 0)
        read->append(viewed, count * size);
    } else {
      readRecord(file, record);
      if ((*failure = code()) == 0)
        read->append(record, size);
    }
  }
}

TEST_F(RecordFileTest, ReadsWholeRecordsThenFailsOnATrailingPart) {
  // Record counts around the buffer's size, each with every ragged tail.
  for (bool inPlace : {false, true}) {
    for (int count : {0, 1, 3, bufferFull, bufferFull + 1, 3 * bufferFull}) {
      for (int ragged : {0, 1, 75, 150}) {
        std::string bytes = records(count) + std::string(ragged, '\x5a');
        writeFile("log", bytes);
        RecordFile file;
        name(&file, "log");
        openExisting(&run, &file, size);
        ASSERT_EQ(code(), 0);
        std::string read;
        int failure = 0;
        readAll(&file, inPlace, &read, &failure);
        EXPECT_EQ(failure, ragged == 0 ? 0 : 100) << count << "+" << ragged;
        EXPECT_EQ(read, records(count)) << count << "+" << ragged;
        close(&file);
        EXPECT_EQ(code(), 0);
      }
    }
  }
}

TEST_F(RecordFileTest, BufferedWritesGiveTheSameBytesAtEveryCount) {
  for (int count : {0, 1, bufferFull, bufferFull + 1, 3 * bufferFull + 7}) {
    RecordFile file;
    name(&file, "out");
    createOrTruncate(&run, &file, size);
    ASSERT_EQ(code(), 0);
    std::string bytes = records(count);
    // One at a time, then in runs of 7 records.
    for (int i = 0; i < count / 2; ++i) {
      writeRecord(&file, bytes.data() + i * size);
      ASSERT_EQ(code(), 0);
      EXPECT_TRUE(atEnd(&file));
    }
    for (int i = count / 2; i < count; i += 7) {
      writeRecords(&file, bytes.data() + i * size,
                   static_cast<std::size_t>(std::min(7, count - i)));
      ASSERT_EQ(code(), 0);
    }
    close(&file);
    EXPECT_EQ(code(), 0);
    releaseLock(&file);
    EXPECT_EQ(readFile("out"), bytes) << count;
  }
}

TEST_F(RecordFileTest, ReadsBackWhatWasJustWrittenThroughTheSameFile) {
  writeFile("log", records(3));
  RecordFile file;
  name(&file, "log");
  openExisting(&run, &file, size);
  char record[size];
  readRecord(&file, record);
  writeRecord(&file, records(1, 9).data());  // over the second record
  readRecord(&file, record);
  EXPECT_EQ(std::string(record, size), records(1, 2));
  EXPECT_TRUE(atEnd(&file));
  close(&file);
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(readFile("log"), records(1) + records(1, 9) + records(1, 2));
}

TEST_F(RecordFileTest, CreateOrTruncateEmptiesAnExistingFile) {
  writeFile("log", records(3));
  RecordFile file;
  name(&file, "log");
  createOrTruncate(&run, &file, size);
  EXPECT_EQ(code(), 0);
  EXPECT_TRUE(atEnd(&file));
  close(&file);
  EXPECT_EQ(readFile("log"), "");
}

TEST_F(RecordFileTest, StateCodes) {
  RecordFile unnamed;
  char record[size];
  openExisting(&run, &unnamed, size);
  EXPECT_EQ(code(), 102);
  createOrTruncate(&run, &unnamed, size);
  EXPECT_EQ(code(), 102);
  readRecord(&unnamed, record);
  EXPECT_EQ(code(), 103);

  RecordFile closed;
  name(&closed, "x");
  EXPECT_FALSE(atEnd(&closed));
  EXPECT_EQ(code(), 103);
  writeRecord(&closed, record);
  EXPECT_EQ(code(), 103);
  close(&closed);
  EXPECT_EQ(code(), 103);

  writeFile("x", "");
  openExisting(&run, &closed, size);
  close(&closed);
  EXPECT_EQ(code(), 0);
  close(&closed);  // twice
  EXPECT_EQ(code(), 103);
  erase(&closed);
  EXPECT_EQ(code(), 0);
  erase(&closed);  // no longer there
  EXPECT_EQ(code(), 2);
}

TEST_F(RecordFileTest, OpenFailureCodes) {
  writeFile("dir/inside", "");
  fakeHost.writeFile("readonly", records(1), 0444);
  fakeHost.makeLink("link-to-nothing", "elsewhere");
  writeFile("target", records(2));
  fakeHost.makeLink("link", "target");

  checkOpenCases(
      [this](RecordFile* file, const char* fileName) { name(file, fileName); },
      size);
  EXPECT_EQ(readFile("readonly"), records(1));
  EXPECT_EQ(readFile("target"), records(2));
  EXPECT_FALSE(fakeHost.exists("elsewhere"));
  EXPECT_EQ(fakeHost.linkAt("link"), "target");

  RecordFile readOnly;
  name(&readOnly, "readonly");
  erase(&readOnly);
  EXPECT_EQ(code(), 5);
}

TEST_F(RecordFileTest, NameIsCutAtNulAndAfter79Characters) {
  std::string ninety(90, 'n');
  writeFile(std::string(79, 'n'), records(1));
  RecordFile file;
  name(&file, ninety);
  EXPECT_EQ(file.fileName, std::string(79, 'n'));
  openExisting(&run, &file, size);
  EXPECT_EQ(code(), 0);
  close(&file);

  writeFile("short", records(1));
  name(&file, std::string("short\0tail", 10));
  EXPECT_STREQ(file.fileName, "short");
  openExisting(&run, &file, size);
  EXPECT_EQ(code(), 0);
  close(&file);
}

TEST_F(RecordFileTest, DosNamesResolveWithoutRegardToCaseAndThroughDrives) {
  writeFile("/dos/Bbs/DATA/USERS.DAT", records(2));
  fakeHost.setWorkingDirectory("/dos");
  fakeHost.setEnvironment({"QUORVEX_DRIVE_Q=/dos"});
  for (const char* dosName :
       {"bbs\\data\\users.dat", "q:\\BBS\\Data\\Users.Dat",
        "Q:\\bbs\\\\data\\users.dat"}) {
    RecordFile file;
    name(&file, dosName);
    openExisting(&run, &file, size);
    EXPECT_EQ(code(), 0) << dosName;
    close(&file);
  }
}

// What waits in the buffer goes to the file when a stop asks for it.
TEST_F(RecordFileTest, FailureStopWritesOutEveryRecordHandedOver) {
  int status = fakeHost.runProcess({}, [this] {
    bindConsoleTo(ConsoleMode::line, 80);
    RecordFile file;
    setName(&file, pstring("kept"));
    createOrTruncate(&run, &file, size);
    registerStopWriteOut(
        [](void* kept) { writeOutWaiting(static_cast<RecordFile*>(kept)); },
        &file);
    // Past one buffer: what followed its last aligned write waits still.
    std::string bytes = records(bufferFull + 5);
    for (int i = 0; i < bufferFull + 5; ++i)
      writeRecord(&file, bytes.data() + i * size);
    runError(100, CheckSite::readLogRecord);
  });
  registerStopWriteOut(nullptr, nullptr);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(readFile("kept"), records(bufferFull + 5));
}

// A file that leaves its scope while open is closed, so no stop can walk it
// afterwards: its records are in the file, and its lock is gone.
TEST_F(RecordFileTest, FileLeavingScopeOpenIsClosedAndUnlocked) {
  {
    RecordFile file;
    name(&file, "kept");
    createOrTruncate(&run, &file, size);
    writeRecord(&file, records(1).data());
  }
  EXPECT_EQ(code(), 0);
  EXPECT_EQ(readFile("kept"), records(1));
  RecordFile again;
  name(&again, "kept");
  openExisting(&run, &again, size);
  lockForRun(&again);
  EXPECT_EQ(code(), 0) << "a lock was left behind";
  close(&again);
}

}  // namespace

// Records are read ahead into the file's buffer, and those taken from it
// were the file's when they were read. Another program that cuts the file
// short under the run is met by the next read, which gives fewer bytes than
// the file had: those records are never handed out (32), however far ahead
// the buffer had read.
TEST_F(RecordFileTest, AFileCutShortUnderTheRunFailsTheReadThatMeetsTheCut) {
  writeFile("log", records(3000));
  RecordFile file;
  name(&file, "log");
  openExisting(&run, &file, size);
  const char* viewed = nullptr;
  std::size_t count = 0;
  viewRecords(&file, 16, &viewed, &count);
  ASSERT_EQ(count, 16u);
  writeFile("log", records(2000));  // the same file, cut short
  std::size_t taken = count;
  int failure = 0;
  while (failure == 0 && count > 0) {
    viewRecords(&file, 16, &viewed, &count);
    taken += count;
    failure = code();
  }
  EXPECT_EQ(failure, 32);
  EXPECT_LE(taken, 2000u);
  close(&file);
}

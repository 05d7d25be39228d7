// A file of fixed-size records: the one way the run names, opens, reads,
// writes, tests for the end of, closes and erases its data files.
//
// States:
//   unnamed  as made; setName leads to closed.
//   closed   named, without an open file: openExisting or createOrTruncate
//            lead to open; erase deletes the file by its name.
//   open     a handle and a buffer of 256 KiB, both the record's own until
//            close, which leads back to closed (also when the host reports
//            a failure of the close).
// The lock taken by lockForRun or createOrTruncate is held apart from these
// states: it outlasts close, until releaseLock.
//
// Every operation that can fail leaves its code in pendingIoError and leaves
// it alone on success. Which operation may answer which code:
//   openExisting, createOrTruncate
//              102 unnamed; 203 no memory for the buffer (nothing is opened
//              or created); createOrTruncate also 32 and 5 as it tells; the
//              host's codes (2, 3, 4, 5, 150 and up)
//   lockForRun 103 not open; 32 another run holds the file; the host's codes
//   readRecord, viewRecords
//              103 not open; 100 fewer bytes than a record were left; 32 the
//              file was cut short under the run; a write-out's codes, when
//              writes waited; the host's codes
//   writeRecord, writeOutWaiting, flushToDisk, close
//              103 not open; 101 the disk took a write only in part; the
//              host's codes
//   atEnd      103 not open
//   erase      the host's codes (2, 3, 5 also for a file marked read-only)
//   copyStartOf
//              103 one of the two files not open; 32 the source was cut
//              short; 101 past a counted disk's room; the host's codes
// and the replacement's operations their own (data/replacement.h).
//
// Records move through the buffer: reads fill it ahead, writes gather in it
// and go to the file when it is full, when the file is read, flushed or
// closed, and when writeOutWaiting asks: whoever writes a file a stop may
// meet has the stop call that (see registerStopWriteOut). The end test
// compares the position with the file's length as the file had it when it
// was opened, grown by the run's own writes.
//
// A RecordFile cannot be copied, and one that goes out of scope while open
// is closed first (see ~RecordFile).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/check_sites.h"
#include "data/records.h"
#include "data/run_value.h"
#include "host/host.h"

namespace quorvex {

enum class RecordFileState { unnamed, closed, open };

constexpr std::size_t recordBufferSize = 1 << 18;

struct RecordFile {
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // Closes an open file as close does (its waiting records go to the file,
  // and a failure stays pending for the next check) and releases a lock
  // still held: once the record is gone no one could release it. A run that
  // stops ends the process without this, and its locks last to the end of
  // the process.
  ~RecordFile();

  // Held here, so that naming a file asks for no memory.
  char fileName[fileNameSize] = {};  // at most 79 bytes, then NUL
  std::uint16_t recordSize = 0;
  RecordFileState state = RecordFileState::unnamed;
  host::FileHandle file;
  host::FileStamp openedAs;
  // Held from lockForRun or createOrTruncate to releaseLock, across close.
  host::FileHandle lock;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  // recordBufferSize bytes while open, else none. The buffer holds either
  // read-ahead bytes or writes not yet in the file, starting at bufferStart.
  char* buffer = nullptr;
  std::uint64_t bufferStart = 0;
  std::size_t bufferUsed = 0;
  bool bufferHoldsWrites = false;
  // For a file that will be flushed to the disk: how far the disk has been
  // asked to take its writes already.
  bool flushExpected = false;
  std::uint64_t writeBackStart = 0;
  // A file written nowhere (see openForCounting), and the bytes its disk has
  // room for.
  bool countsOnly = false;
  std::uint64_t roomOnDisk = 0;
};

// Names the file: the text up to its first NUL byte, at most 79 bytes. Only
// for a file that is not open; it becomes closed.
void setName(RecordFile* file, const PString& name);

// Opens the existing file, at position 0, as the run opens data files (see
// accessForDataOf): writes to a file opened for reading only fail. A file
// marked read-only is refused (5). An open file is closed first. The run
// remembers the file as one it reads, never to be taken for one of its own
// (see createOrTruncate).
void openExisting(Run* run, RecordFile* file, std::uint16_t recordSize);

// From here on openExisting, createOrTruncate and openForCounting of the
// file named `name` (cut as setName cuts it) fail with `code`: a run that
// may not use the file as it is named meets that at the file's own open,
// where the run would stop for it in any case. For a few names of a run.
void refuseOpening(Run* run, const PString& name, std::uint16_t code);

// Leaves the code of a file the run refuses pending, for the file's open;
// true when it is refused.
bool refused(const Run& run, const RecordFile* file);

// 32 when the open file is no longer as it was opened: another program
// wrote to it, cut it or gave it back its length meanwhile. For a file read
// to its end, whose records are only sound if they were all of one file.
void confirmUnchanged(RecordFile* file);

// Takes the open file for this run alone: 32 when another run holds it. The
// lock stays, also once the file is closed, until releaseLock or the end of
// the process.
void lockForRun(RecordFile* file);
void releaseLock(RecordFile* file);

// Makes the file anew, empty, open for reading and writing, only for its
// owner, and locked for this run (as lockForRun). What was at the name goes
// first: a file another run holds is left alone (32); so are a file the run
// reads, a file marked read-only, a link, a directory or a device (5).
void createOrTruncate(Run* run, RecordFile* file, std::uint16_t recordSize);

// Reads the next record into `record` (recordSize bytes).
void readRecord(RecordFile* file, char* record);

// Moves the open file's position back to its start, so that a file only
// read is read again from its first record (from the buffer, where it still
// holds them). 103 when not open.
void rewind(RecordFile* file);
// Writes `record` (recordSize bytes) at the position.
void writeRecord(RecordFile* file, const char* record);

// Takes up to `wanted` of the next whole records where the file's buffer
// holds them, without copying: `*records` points at `*count` records, valid
// until the file's next operation. At least one when a whole record is
// left; the codes are readRecord's (100 for a part of a record at the end).
void viewRecords(RecordFile* file, std::size_t wanted, const char** records,
                 std::size_t* count);

// The next whole records of a file read to its end, as viewRecords gives
// them, and whether the end test found the end before them.
struct RecordRun {
  const char* records = nullptr;
  std::size_t count = 0;
  bool reachedEnd = false;
};

// Writes `count` records, one after the other in `records`, at the position:
// as that many writeRecord calls.
void writeRecords(RecordFile* file, const char* records, std::size_t count);

// True when the position is at or past the file's length; false with 103
// when not open.
bool atEnd(RecordFile* file);

// Closes the file; it stays named, and its buffer goes. Closed also when the
// host reports a failure of the close.
void close(RecordFile* file);

// Deletes the closed file by its name. A file marked read-only stays (5), as
// a data file so marked does, and so does one a link there leads to.
void erase(RecordFile* file);

// The empty open file takes as its records the first `length` bytes of the
// open `source`, copied within the system, without passing through the
// run's memory; the position is then at their end.
void copyStartOf(RecordFile* file, const RecordFile* source,
                 std::uint64_t length);

// Writes out the writes that wait in the buffer, without flushing them to
// the disk: for a stop, which must leave every record handed over in its
// file.
void writeOutWaiting(RecordFile* file);

// Tells that the open file will be flushed to the disk: from here on its
// writes are handed to the disk as they go, so the flush has less to wait
// for.
void expectFlushToDisk(RecordFile* file);

// Writes out what waits in the buffer and makes the file's content durable
// on its disk.
void flushToDisk(RecordFile* file);

// For a dry run, after foreseeCreation: opens the file as createOrTruncate
// would, but as one written nowhere, which nothing creates. Its writes,
// copies and flushes go through the buffer as a real file's do, so
// that they would reach the disk at the same moments; they only count the
// bytes, and the first that would take the file past the room its disk has
// once the real run has removed what it removes there fails with 101, as on
// a full disk. The host's codes of asking for the room.
void openForCounting(Run* run, RecordFile* file, std::uint16_t recordSize);

}  // namespace quorvex

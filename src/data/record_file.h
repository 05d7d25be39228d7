// A file of fixed-size records: the one way the run names, opens, reads,
// writes, tests for the end of, closes and erases its data files.
//
// States: unnamed (never named), closed (named, no open file) and open.
// Every operation that can fail leaves its code in pendingIoError and
// leaves it alone on success: 102 for an open of an unnamed file, 103 for a
// read, write, end test or close of a file that is not open, 100 for a read
// that found fewer bytes than a record, 101 for a write that the disk took
// only in part, and the host's code (2, 3, 4, 5, 150 and up, ...) otherwise.
//
// Records move through a buffer of 256 KiB: reads fill it ahead, writes
// gather in it and go to the file when it is full, when the file is read,
// flushed or closed, and when the run stops for any reason, so every record
// handed to writeRecord is in its file once the process has ended. The end
// test compares the position with the file's length as the file had it when
// it was opened, grown by the run's own writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/records.h"
#include "host/host.h"

enum class RecordFileState { unnamed, closed, open };

constexpr std::size_t recordBufferSize = 1 << 18;

struct RecordFile {
  std::string fileName;  // at most 79 bytes
  std::uint16_t recordSize = 0;
  RecordFileState state = RecordFileState::unnamed;
  host::FileHandle file;
  host::FileStamp openedAs;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  // The buffer holds either read-ahead bytes or writes not yet in the file,
  // starting at bufferStart.
  std::array<char, recordBufferSize> buffer;
  std::uint64_t bufferStart = 0;
  std::size_t bufferUsed = 0;
  bool bufferHoldsWrites = false;
  // For a file that will be flushed to the disk: how far the disk has been
  // asked to take its writes already.
  bool flushExpected = false;
  std::uint64_t writeBackStart = 0;
  // The file's first bytes are, until copied, those of another open file.
  RecordFile* deferredSource = nullptr;
  std::uint64_t deferredLength = 0;
  RecordFile* nextOpen = nullptr;
};

// Names the file: the text up to its first NUL byte, at most 79 bytes. Only
// for a file that is not open; it becomes closed.
void setName(RecordFile* file, const PString& name);

// Opens the existing file for reading and writing, at position 0. A file
// marked read-only is refused (5). An open file is closed first.
void openExisting(RecordFile* file, std::uint16_t recordSize);

// Creates the file, or cuts an existing one to length 0, and opens it for
// reading and writing. A read-only file (5) or a symbolic link (5) at the
// name is left alone.
void createOrTruncate(RecordFile* file, std::uint16_t recordSize);

// Reads the next record into `record` (recordSize bytes).
void readRecord(RecordFile* file, char* record);

// Writes `record` (recordSize bytes) at the position.
void writeRecord(RecordFile* file, const char* record);

// True when the position is at or past the file's length; false with 103
// when not open.
bool atEnd(RecordFile* file);

// Closes the file; it stays named. Closed also when the host reports a
// failure of the close.
void close(RecordFile* file);

// Deletes the closed file by its name.
void erase(RecordFile* file);

// The empty open file takes as its records the first `length` bytes of the
// open `source`, without copying them yet: they are copied, within the
// system, before anything else is written to the file, when it is flushed
// or closed, and when the run stops. A later call extends the promise.
void deferCopy(RecordFile* file, RecordFile* source, std::uint64_t length);

// Forgets the records promised by deferCopy: for a file about to be erased.
void cancelDeferredCopy(RecordFile* file);

// Tells that the open file will be flushed to the disk: from here on its
// writes are handed to the disk as they go, so the flush has less to wait
// for.
void expectFlushToDisk(RecordFile* file);

// Writes out what waits in the buffer and makes the file's content durable
// on its disk.
void flushToDisk(RecordFile* file);

// Puts the closed `replacement`'s content in place of the closed `target`
// in one step; 32 when the target changed since it was opened (another node
// wrote to it). `replacementRemains` tells whether the replacement's name
// still exists, copied rather than moved.
void replaceContents(RecordFile* target, RecordFile* replacement,
                     bool* replacementRemains);

// Makes the directory entry of the file durable after a replacement.
void flushDirectoryOf(RecordFile* file);

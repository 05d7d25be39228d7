#include "data/record_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "console/run_stop.h"
#include "data/own_files.h"

namespace quorvex {

namespace {

// The disk is given a flushed file's writes in parts of this size: asking
// for smaller parts makes the run wait more often for the disk's queue.
constexpr std::uint64_t writeBackPart = 32u << 20;

// Writes that begin and end on a boundary of this size cost the system's
// file cache less: it can keep them in larger pieces of memory. Records of
// 151 bytes otherwise leave every write out of step with it.
constexpr std::uint64_t writeAlignment = 64u << 10;

void copyName(char (&to)[fileNameSize], const PString& name) {
  std::string_view text = textOf(name);
  text = text.substr(0, std::min(text.find('\0'), sizeof to - 1));
  text.copy(to, text.size());
  to[text.size()] = '\0';
}

// Leaves a failure's code pending; true when there was one.
bool failed(const RecordFile* file, int code) {
  setPendingIoError(code, file->fileName);
  return code != 0;
}

// A disk that tells no limit gives the largest room, which nothing freed
// may take past it.
std::uint64_t roomWith(std::uint64_t room, std::uint64_t freed) {
  return room > UINT64_MAX - freed ? UINT64_MAX : room + freed;
}

// A file written nowhere takes the bytes up to `end` while its disk has
// room for them.
int countUpTo(const RecordFile* file, std::uint64_t end) {
  return end > file->roomOnDisk ? 101 : 0;
}

int writeOutBuffer(RecordFile* file) {
  if (!file->bufferHoldsWrites || file->bufferUsed == 0) {
    file->bufferUsed = 0;
    file->bufferHoldsWrites = false;
    return 0;
  }
  std::size_t stored;
  int code = file->countsOnly
                 ? countUpTo(file, file->bufferStart + file->bufferUsed)
                 : host::writeAt(file->file, file->bufferStart, file->buffer,
                                 file->bufferUsed, &stored);
  file->bufferUsed = 0;
  file->bufferHoldsWrites = false;
  if (file->flushExpected && !file->countsOnly &&
      file->length >= file->writeBackStart + writeBackPart) {
    host::startWriteBack(file->file, file->writeBackStart,
                         file->length - file->writeBackStart);
    file->writeBackStart = file->length;
  }
  return code;
}

// Writes out a full buffer of writes up to the last alignment boundary it
// reaches and keeps the rest at the buffer's start: so every write of a
// long run of records but the first begins and ends on a boundary. On a
// failure nothing is kept, as for writeOutBuffer.
int writeOutAligned(RecordFile* file) {
  std::uint64_t end = file->bufferStart + file->bufferUsed;
  // A full buffer holds more than the largest record short of its size,
  // and so reaches past at least one boundary.
  static_assert(recordBufferSize - UINT16_MAX > writeAlignment);
  std::uint64_t alignedEnd = end / writeAlignment * writeAlignment;
  auto aligned = static_cast<std::size_t>(alignedEnd - file->bufferStart);
  std::size_t rest = file->bufferUsed - aligned;
  file->bufferUsed = aligned;
  if (int code = writeOutBuffer(file))
    return code;
  if (!file->countsOnly)
    std::memmove(file->buffer, file->buffer + aligned, rest);
  file->bufferStart = alignedEnd;
  file->bufferUsed = rest;
  file->bufferHoldsWrites = true;
  return 0;
}

// The buffer is had before the file is opened, so that a lack of memory
// leaves nothing opened or created.
bool takeBuffer(RecordFile* file) {
  file->buffer = new (std::nothrow) char[recordBufferSize];
  if (file->buffer != nullptr)
    return true;
  setPendingIoError(203, file->fileName);
  return false;
}

void dropBuffer(RecordFile* file) {
  delete[] file->buffer;
  file->buffer = nullptr;
}

void becomeOpen(RecordFile* file, host::FileHandle handle,
                std::uint16_t recordSize, std::uint64_t length) {
  file->file = handle;
  file->recordSize = recordSize;
  file->state = RecordFileState::open;
  file->position = 0;
  file->length = length;
  file->bufferStart = 0;
  file->bufferUsed = 0;
  file->bufferHoldsWrites = false;
  file->flushExpected = false;
  file->writeBackStart = 0;
  file->countsOnly = false;
}

// Every open begins alike: an unnamed file cannot be opened, an open one is
// closed first, and a file the run refuses fails with its code.
bool readyToOpen(const Run& run, RecordFile* file) {
  if (file->state == RecordFileState::unnamed) {
    setPendingIoError(102, file->fileName);
    return false;
  }
  if (file->state == RecordFileState::open) {
    close(file);
    if (pendingIoError != 0)
      return false;
  }
  return !refused(run, file);
}

bool requireOpen(const RecordFile* file) {
  if (file->state == RecordFileState::open)
    return true;
  setPendingIoError(103, file->fileName);
  return false;
}

// Copies bytes from the read-ahead buffer, refilling it as needed; stops
// early only when the file holds fewer bytes than asked.
int readThroughBuffer(RecordFile* file, char* out, std::size_t size,
                      std::size_t* got) {
  *got = 0;
  while (*got < size) {
    std::uint64_t at = file->position + *got;
    std::uint64_t bufferEnd = file->bufferStart + file->bufferUsed;
    if (at >= file->bufferStart && at < bufferEnd) {
      std::size_t offset = static_cast<std::size_t>(at - file->bufferStart);
      std::size_t n =
          std::min<std::size_t>(size - *got, file->bufferUsed - offset);
      std::memcpy(out + *got, file->buffer + offset, n);
      *got += n;
      continue;
    }
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(recordBufferSize, file->length - at));
    file->bufferStart = at;
    file->bufferUsed = 0;
    if (int code = host::readAt(file->file, at, file->buffer, wanted,
                                &file->bufferUsed))
      return code;
    if (file->bufferUsed == 0)
      return 32;  // another program cut the file short under the run's hands
  }
  return 0;
}

// The read-ahead, when it holds a whole record at the position: where that
// record is, and how many bytes are held from there on.
const char* heldAtPosition(const RecordFile* file, std::size_t* held) {
  std::uint64_t at = file->position;
  std::uint64_t end = file->bufferStart + file->bufferUsed;
  if (file->bufferHoldsWrites || at < file->bufferStart ||
      at + file->recordSize > end)
    return nullptr;
  *held = static_cast<std::size_t>(end - at);
  return file->buffer + (at - file->bufferStart);
}

// Reads the next whole records ahead into the buffer, as many as it holds;
// `left` bytes, at least a record, remain from the position. A file that
// gives fewer was cut short under the run.
int readAhead(RecordFile* file, std::uint64_t left) {
  std::uint64_t fit = recordBufferSize / file->recordSize * file->recordSize;
  std::size_t bytes = static_cast<std::size_t>(std::min(fit, left));
  bytes -= bytes % file->recordSize;
  file->bufferStart = file->position;
  file->bufferUsed = 0;
  file->bufferHoldsWrites = false;
  if (int code = host::readAt(file->file, file->position, file->buffer, bytes,
                              &file->bufferUsed))
    return code;
  return file->bufferUsed < bytes ? 32 : 0;
}

}  // namespace

void setName(RecordFile* file, const PString& name) {
  copyName(file->fileName, name);
  file->state = RecordFileState::closed;
}

void openExisting(Run* run, RecordFile* file, std::uint16_t recordSize) {
  if (!readyToOpen(*run, file) || !takeBuffer(file))
    return;
  host::FileHandle handle;
  int code = codeOrNoMemory([&] {
    return host::openExisting(file->fileName, accessForDataOf(*run), &handle,
                              &file->openedAs);
  });
  // Marked read-only, a file is the BBS's to keep as it is: refused whoever
  // runs the program, and by a dry run too, which opens it for reading.
  if (code == 0 && file->openedAs.readOnly) {
    host::closeFile(handle);
    code = 5;
  }
  if (code != 0) {
    dropBuffer(file);
    setPendingIoError(code, file->fileName);
    return;
  }
  rememberDataFile(run, file->openedAs);
  becomeOpen(file, handle, recordSize, file->openedAs.length);
}

void confirmUnchanged(RecordFile* file) {
  if (!requireOpen(file))
    return;
  host::FileStamp now;
  int code = host::stampOfFile(file->file, &now);
  setPendingIoError(code != 0                          ? code
                    : sameContent(now, file->openedAs) ? 0
                                                       : 32,
                    file->fileName);
}

void lockForRun(RecordFile* file) {
  if (requireOpen(file))
    setPendingIoError(host::lockFile(file->file, &file->lock), file->fileName);
}

void releaseLock(RecordFile* file) {
  host::releaseLock(&file->lock);
}

void createOrTruncate(Run* run, RecordFile* file, std::uint16_t recordSize) {
  if (!readyToOpen(*run, file) || !takeBuffer(file))
    return;
  host::FileHandle handle;
  releaseLock(file);
  if (int code = codeOrNoMemory([&] {
        return createOwnFile(run, file->fileName, &handle, &file->lock);
      })) {
    dropBuffer(file);
    setPendingIoError(code, file->fileName);
    return;
  }
  file->openedAs = host::FileStamp{};
  becomeOpen(file, handle, recordSize, 0);
}

void readRecord(RecordFile* file, char* record) {
  if (!requireOpen(file))
    return;
  if (file->bufferHoldsWrites && failed(file, writeOutBuffer(file)))
    return;
  std::uint64_t left =
      file->length > file->position ? file->length - file->position : 0;
  std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(file->recordSize, left));
  std::size_t got;
  int code = readThroughBuffer(file, record, wanted, &got);
  file->position += got;
  if (code != 0)
    setPendingIoError(code, file->fileName);
  else if (got < file->recordSize)
    setPendingIoError(100, file->fileName);
}

void rewind(RecordFile* file) {
  if (requireOpen(file))
    file->position = 0;
}

void writeRecord(RecordFile* file, const char* record) {
  writeRecords(file, record, 1);
}

void writeRecords(RecordFile* file, const char* records, std::size_t count) {
  if (!requireOpen(file))
    return;
  std::size_t size = file->recordSize;
  while (count > 0) {
    bool continuesWrites =
        file->bufferHoldsWrites &&
        file->position == file->bufferStart + file->bufferUsed;
    if (continuesWrites && file->bufferUsed + size > recordBufferSize) {
      if (failed(file, writeOutAligned(file)))
        return;
    } else if (!continuesWrites) {
      if (failed(file, writeOutBuffer(file)))
        return;
      file->bufferStart = file->position;
      file->bufferHoldsWrites = true;
    }
    std::size_t fit = (recordBufferSize - file->bufferUsed) / size;
    std::size_t taken = std::min(fit, count);
    if (!file->countsOnly)
      std::memcpy(file->buffer + file->bufferUsed, records, taken * size);
    file->bufferUsed += taken * size;
    file->position += taken * size;
    file->length = std::max(file->length, file->position);
    records += taken * size;
    count -= taken;
  }
}

void viewRecords(RecordFile* file, std::size_t wanted, const char** records,
                 std::size_t* count) {
  *records = nullptr;
  *count = 0;
  if (!requireOpen(file))
    return;
  if (file->bufferHoldsWrites && failed(file, writeOutBuffer(file)))
    return;
  std::size_t size = file->recordSize;
  std::uint64_t left =
      file->length > file->position ? file->length - file->position : 0;
  if (left < size) {
    // What is left is no whole record: read as a record is, to its codes.
    char part[UINT16_MAX];
    readRecord(file, part);
    return;
  }
  std::size_t held;
  const char* at = heldAtPosition(file, &held);
  if (at == nullptr) {
    if (failed(file, readAhead(file, left)))
      return;
    at = heldAtPosition(file, &held);
  }
  std::uint64_t whole = std::min<std::uint64_t>(held / size, left / size);
  *count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, whole));
  *records = at;
  file->position += *count * size;
}

bool atEnd(RecordFile* file) {
  if (!requireOpen(file))
    return false;
  return file->position >= file->length;
}

RecordFile::~RecordFile() {
  if (state == RecordFileState::open)
    close(this);
  releaseLock(this);
}

void close(RecordFile* file) {
  if (!requireOpen(file))
    return;
  int code = writeOutBuffer(file);
  int closeCode = file->countsOnly ? 0 : host::closeFile(file->file);
  dropBuffer(file);
  file->state = RecordFileState::closed;
  setPendingIoError(code != 0 ? code : closeCode, file->fileName);
}

void erase(RecordFile* file) {
  setPendingIoError(codeOrNoMemory([&] {
                      host::FileStamp found;
                      int code = host::stampOfName(file->fileName, &found);
                      if (code == 0 && found.readOnly)
                        code = 5;
                      return code != 0 ? code
                                       : host::removeName(file->fileName);
                    }),
                    file->fileName);
}

void copyStartOf(RecordFile* file, const RecordFile* source,
                 std::uint64_t length) {
  if (!requireOpen(file) || !requireOpen(source))
    return;
  std::uint64_t copied = length;
  int code = file->countsOnly
                 ? countUpTo(file, length)
                 : host::copyStart(source->file, file->file, length, &copied);
  if (code == 0 && copied < length)
    code = 32;  // another program shortened the source under the run's hands
  file->position = length;
  file->length = length;
  setPendingIoError(code, file->fileName);
}

void writeOutWaiting(RecordFile* file) {
  if (requireOpen(file))
    setPendingIoError(writeOutBuffer(file), file->fileName);
}

void expectFlushToDisk(RecordFile* file) {
  file->flushExpected = true;
}

void flushToDisk(RecordFile* file) {
  if (!requireOpen(file))
    return;
  int code = writeOutBuffer(file);
  if (code == 0 && !file->countsOnly)
    code = host::syncFile(file->file);
  setPendingIoError(code, file->fileName);
}

void openForCounting(Run* run, RecordFile* file, std::uint16_t recordSize) {
  if (!readyToOpen(*run, file))
    return;
  std::uint64_t room = 0;
  int code = codeOrNoMemory([&] {
    int spaceCode = host::freeSpaceFor(file->fileName, &room);
    if (spaceCode == 0)
      room = roomWith(room, host::roomComingBack(
                                file->fileName,
                                roomForeseenFreedBeside(*run, file->fileName)));
    return spaceCode;
  });
  if (failed(file, code))
    return;
  file->openedAs = host::FileStamp{};
  becomeOpen(file, host::FileHandle{}, recordSize, 0);
  file->countsOnly = true;
  file->roomOnDisk = room;
}

}  // namespace quorvex

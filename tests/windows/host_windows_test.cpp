// The Windows host: its codes, command tail, names, files and console.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "console/console.h"
#include "console/run_stop.h"
#include "data/record_file.h"
#include "data/replacement.h"
#include "host/host.h"
#include "host/windows_errors.h"
#include "host/windows_text.h"
#include "screen_model.h"

using namespace quorvex;

namespace fs = std::filesystem;

namespace {

// A row gives one Windows error and its code in general and after a write. The two differ only for
// the two disk-full errors, for example ERROR_DISK_FULL: 39 in general, 101 for a write.
struct ErrorCase {
  DWORD error;
  int code;
  int writeCode;
};

TEST(WindowsErrors, BecomeTheDosCodes) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, 2, 2},
      {ERROR_PATH_NOT_FOUND, 3, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4, 4},
      {ERROR_ACCESS_DENIED, 5, 5},
      {ERROR_SHARING_VIOLATION, 32, 32},
      {ERROR_WRITE_PROTECT, 150, 150},  // the device errors 19 to 31
      {ERROR_NOT_READY, 152, 152},
      {ERROR_GEN_FAILURE, 162, 162},
      {ERROR_HANDLE_DISK_FULL, 39, 101},
      {ERROR_DISK_FULL, 39, 101},
      {ERROR_BAD_PATHNAME, 3, 3},  // 161 would read as a device error
      {ERROR_FILENAME_EXCED_RANGE, 3, 3},
      {ERROR_ALREADY_EXISTS, 80, 80},
      {ERROR_TOO_MANY_SEMAPHORES, 162, 162},  // 100 is the record file's own
      {ERROR_FILE_CORRUPT, 162, 162},         // 1392 fits no report
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(host::codeFromWindowsError(c.error), c.code) << c.error;
    EXPECT_EQ(host::writeCodeFromWindowsError(c.error), c.writeCode) << c.error;
  }
}

struct TailCase {
  const wchar_t* commandLine;
  const wchar_t* tail;
};

// The tail starts right behind the name, with its blanks. A quotation mark only groups the name:
// after "C:\BBS Tools" it goes on through \quorvex up to the first blank outside quotes. An
// unclosed quote takes in the rest of the line, which leaves an empty tail.
TEST(CommandTail, IsTheTextAfterTheProgramName) {
  const TailCase cases[] = {
      {L"quorvex 5", L" 5"},
      {L"quorvex.exe\t  7 8", L"\t  7 8"},
      {L"\"C:\\Program Files\\quorvex.exe\" 5", L" 5"},
      {L"\"C:\\BBS Tools\"\\quorvex \"1 2\"", L" \"1 2\""},  // quotes stay
      {L"quorvex", L""},
      {L"\"C:\\unclosed quote 5", L""},
  };
  for (const TailCase& c : cases)
    EXPECT_EQ(host::commandTailOf(c.commandLine), c.tail) << c.commandLine;
}

// Decodes with the process's ANSI code page, unlike the DOS names handed to the host in these
// tests, which are code page 437.
std::wstring wide(const std::string& text) {
  return host::wideFromBytes(text, CP_ACP);
}

// CREATE_ALWAYS empties a file that exists but keeps it the same file, so calling this again under
// an open handle changes length and time, not identity.
void makeFile(const std::wstring& name, const std::string& bytes) {
  // Shared, as another node would write it while the run holds it.
  HANDLE file =
      ::CreateFileW(name.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // ASSERT in a helper returns from the helper alone. The calling test goes on and fails at its
  // own checks.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  ::CloseHandle(file);
}

std::string contentOf(const std::wstring& name) {
  return readFile(fs::path(name).string());
}

// Any failure to read the attributes counts as absence, not only a missing file.
bool exists(const std::wstring& name) {
  return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Walks the host's entries by index until it reports no more, and takes the first match. The
// comparison includes the "=", so a longer name that begins alike does not match, and case counts.
// The text for a missing entry keeps it apart from an empty value.
std::string valueOf(const std::string& name) {
  std::string entry;
  for (std::size_t i = 0; host::environmentEntry(i, &entry); ++i) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0)
      return entry.substr(name.size() + 1);
  }
  return "(not found)";
}

// A character outside code page 437 must become '?'. A best-fit conversion would turn the
// full-width U+FF3C into a real backslash, and the value would then name another directory than
// the one that was set.
TEST(WindowsEnvironment, EntriesComeInCodePage437WithoutLookAlikes) {
  struct ValueCase {
    const wchar_t* value;
    std::string bytes;
  };
  const ValueCase cases[] = {
      {L"C:\\BBS", "C:\\BBS"},
      {L"C:\\Caf\u00E9\\\u2591", "C:\\Caf\x82\\\xB0"},
      {L"C:\\\u4E2D", "C:\\?"},           // not in code page 437
      {L"C:\uFF3C..\uFF1Ax", "C:?..?x"},  // full-width '\' and ':'
  };
  for (const ValueCase& c : cases) {
    ::SetEnvironmentVariableW(L"QUORVEX_TEST_VALUE", c.value);
    EXPECT_EQ(valueOf("QUORVEX_TEST_VALUE"), c.bytes) << c.bytes;
  }
  ::SetEnvironmentVariableW(L"QUORVEX_TEST_VALUE", nullptr);
  // Setting a null value deletes the variable, so the host must no longer list it.
  EXPECT_EQ(valueOf("QUORVEX_TEST_VALUE"), "(not found)");
}

class WindowsFiles : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  // In full: gtest's Test::Run() hides the type.
  ::Run runValue;
  ::Run* run = &runValue;
};

TEST_F(WindowsFiles, NamesAreCodePage437MatchedWithoutRegardToCase) {
  ::CreateDirectoryW(L"Caf\u00E9", nullptr);
  makeFile(L"Caf\u00E9\\USERS.DAT", "x");
  ::SetEnvironmentVariableW(L"QUORVEX_DRIVE_Q", wide(scratch.path).c_str());
  // Byte 0x82 is the é of the directory made above. Two spellings are relative and two go through
  // the variable for drive Q, the last with no backslash after the colon. All must reach the same
  // one-byte file.
  for (const char* dosName :
       {"caf\x82\\users.dat", "CAF\x82\\Users.Dat", "Q:\\Caf\x82\\USERS.DAT",
        "q:caf\x82\\users.dat"}) {
    host::FileHandle file;
    host::FileStamp stamp;
    EXPECT_EQ(host::openExisting(dosName, host::FileAccess::readAndWrite, &file,
                                 &stamp),
              0)
        << dosName;
    EXPECT_EQ(stamp.length, 1u);
    host::closeFile(file);
  }
  ::SetEnvironmentVariableW(L"QUORVEX_DRIVE_Q", nullptr);
}

enum class Operation { open, create, erase };

// Each through the data layer, which keeps a file marked read-only whatever
// the system would let the process do with it.
int apply(Run* run, Operation operation, const char* name) {
  RecordFile file;
  setName(&file, pstring(name));
  if (operation == Operation::open)
    openExisting(run, &file, 1);
  else if (operation == Operation::create)
    createOrTruncate(run, &file, 1);
  else
    erase(&file);
  int code = takeIoError();
  if (file.state == RecordFileState::open)
    close(&file);
  releaseLock(&file);
  return code;
}

TEST_F(WindowsFiles, RefusalsHaveTheirDosCodes) {
  ::CreateDirectoryW(L"dir", nullptr);
  makeFile(L"readonly", "kept");
  ::SetFileAttributesW(L"readonly", FILE_ATTRIBUTE_READONLY);
  makeFile(L"held", "kept");
  // Another node holds the file and lets nobody else in.
  HANDLE held = ::CreateFileW(L"held", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  struct RefusalCase {
    const char* name;
    Operation operation;
    int expected;
  };
  const RefusalCase cases[] = {
      {"missing", Operation::open, 2},
      {"missing", Operation::erase, 2},
      {"nodir\\file", Operation::open, 3},
      {"nodir\\file", Operation::create, 3},
      {"nodir\\file", Operation::erase, 3},
      {"readonly", Operation::open, 5},  // although only read
      {"readonly", Operation::create, 5},
      {"readonly", Operation::erase, 5},
      {"dir", Operation::open, 5},
      {"dir", Operation::create, 5},
      {"dir", Operation::erase, 5},
      {"held", Operation::open, 32},
      {"held", Operation::create, 32},
      {"held", Operation::erase, 32},
      {"NUL", Operation::open, 5},  // a device, not a file
      {"NUL", Operation::create, 5},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(apply(run, c.operation, c.name), c.expected)
        << c.name << " " << static_cast<int>(c.operation);
  }
  ::CloseHandle(held);
  EXPECT_EQ(contentOf(L"readonly"), "kept");
  EXPECT_EQ(contentOf(L"held"), "kept");
  EXPECT_EQ(::GetFileAttributesW(L"readonly") & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  ::SetFileAttributesW(L"readonly", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFiles, ReadsAndWritesAtOffsetsAndCreatesOnlyNewFiles) {
  makeFile(L"old", "old content");
  host::FileHandle file;
  // An existing name gives 80 and keeps its content, so a caller cannot overwrite a file by
  // accident.
  EXPECT_EQ(host::createExclusive("old", &file), 80);
  EXPECT_EQ(contentOf(L"old"), "old content");
  ASSERT_EQ(host::createExclusive("log", &file), 0);
  std::size_t done;
  EXPECT_EQ(host::writeAt(file, 0, "hello", 5, &done), 0);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(host::writeAt(file, 5, " world", 6, &done), 0);
  char buffer[32];
  // The file holds 11 bytes, so a read of 32 from offset 3 yields the last 8. A short read is a
  // success, and only the count tells how much arrived.
  EXPECT_EQ(host::readAt(file, 3, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "lo world");
  // Reading past the end is no error either: code 0 with a count of 0.
  EXPECT_EQ(host::readAt(file, 100, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host::syncFile(file), 0);
  EXPECT_EQ(host::closeFile(file), 0);
  EXPECT_EQ(contentOf(L"log"), "hello world");

  ASSERT_EQ(host::createExclusive("new", &file), 0);
  host::closeFile(file);
  EXPECT_EQ(::GetFileAttributesW(L"new") &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                 FILE_ATTRIBUTE_SYSTEM),
            0u);
}

// The SIDs that the access list of the open file lets at it.
std::vector<std::string> sidsAllowedAt(host::FileHandle file) {
  // This pointer leads into the descriptor's memory, so only the descriptor is freed, and not
  // before the loop is done.
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::string> sids;
  if (::GetSecurityInfo(reinterpret_cast<HANDLE>(file.value), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                        nullptr, &descriptor) != ERROR_SUCCESS)
    return {"(unreadable)"};
  for (DWORD i = 0; access != nullptr && i < access->AceCount; ++i) {
    ACE_HEADER* header;
    // Entries of other types, such as those that deny access, are passed over because they let
    // nobody in.
    if (!::GetAce(access, i, reinterpret_cast<void**>(&header)) ||
        header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    // The SID lies inside the entry itself, beginning at SidStart, so its address is what gets
    // converted. The system allocates the text, which is why it goes back through LocalFree.
    char* text = nullptr;
    ::ConvertSidToStringSidA(
        &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart, &text);
    sids.push_back(text != nullptr ? text : "?");
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sids;
}

std::string processUserSid() {
  HANDLE token;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // The call fills in a TOKEN_USER with the SID behind it, and User.Sid points into this same
  // buffer. The buffer must therefore outlive the conversion below.
  char buffer[256];
  DWORD size = sizeof buffer;
  ::GetTokenInformation(token, TokenUser, buffer, size, &size);
  ::CloseHandle(token);
  char* text = nullptr;
  ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid,
                           &text);
  std::string sid = text;
  ::LocalFree(text);
  return sid;
}

// The list is read through the handle that createExclusive returned, so the answer concerns this
// very file and not whatever a name leads to.
TEST_F(WindowsFiles, ANewFileLetsOnlyItsOwnerAtIt) {
  host::FileHandle file;
  ASSERT_EQ(host::createExclusive("own", &file), 0);
  // Wine adds the system's own account to every list it shows.
  for (const std::string& sid : sidsAllowedAt(file)) {
    if (sid != "S-1-5-18") {
      EXPECT_EQ(sid, processUserSid());
    }
  }
  host::closeFile(file);
}

TEST_F(WindowsFiles, CopyStartCopiesThePrefixOfAFileOrAsMuchAsItHolds) {
  std::string bytes(200000, '\0');
  // The pattern repeats every 768 bytes, which no power of two is a multiple of. A block copied
  // twice or put at an offset wrong by a power of two therefore changes the content and is
  // noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 / 3);
  makeFile(L"log", bytes);
  // The lengths are nothing, a short piece, a long part, and more than the 200000 bytes there are.
  // The last must copy 200000 and still return 0.
  for (std::uint64_t length : {0u, 151u, 150000u, 300000u}) {
    host::FileHandle from, to;
    host::FileStamp stamp;
    ASSERT_EQ(host::openExisting("log", host::FileAccess::readAndWrite, &from,
                                 &stamp),
              0);
    ::DeleteFileW(L"copy");
    // createExclusive refuses a name that exists, so the copy of the round before has to be
    // deleted first.
    ASSERT_EQ(host::createExclusive("copy", &to), 0);
    // Starts at 1 so that the round with length 0 shows that copyStart stores a count even when it
    // copies nothing.
    std::uint64_t copied = 1;
    EXPECT_EQ(host::copyStart(from, to, length, &copied), 0);
    host::closeFile(from);
    host::closeFile(to);
    std::size_t expected = std::min<std::size_t>(length, bytes.size());
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(contentOf(L"copy"), bytes.substr(0, expected)) << length;
  }
}

// The log opened and locked, as a pass opens it, and a temporary file
// holding `kept`, both closed: ready for the replacement.
void prepareReplacement(Run* run, RecordFile* log, RecordFile* temporary,
                        const std::string& temporaryName,
                        const std::string& kept) {
  setName(log, pstring("log"));
  openExisting(run, log, 1);
  lockForRun(log);
  setName(temporary, pstring(temporaryName));
  createOrTruncate(run, temporary, 1);
  for (char c : kept)
    writeRecord(temporary, &c);
  close(log);
  close(temporary);
  EXPECT_EQ(takeIoError(), 0);
}

// As the run does it: the log's directory is flushed after the replacement,
// which also removes the run's private directory beside the log.
int replaceAndRelease(Run* run, RecordFile* log, RecordFile* temporary,
                      bool* remains) {
  replaceContents(run, log, temporary, 0, remains);
  if (pendingIoError == 0)
    flushDirectoryOf(run, log);
  releaseLock(log);
  releaseLock(temporary);
  return takeIoError();
}

TEST_F(WindowsFiles, ReplacePutsTheNewContentInPlaceInOneMove) {
  makeFile(L"log", "old records");
  RecordFile log, temporary;
  prepareReplacement(run, &log, &temporary, "temp", "kept");
  bool remains = true;
  EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 0);
  EXPECT_FALSE(remains);
  EXPECT_FALSE(exists(L"temp"));
  EXPECT_EQ(contentOf(L"log"), "kept");
  EXPECT_EQ(host::syncDirectoryOf("log"), 0);
}

TEST_F(WindowsFiles, SecondRunOfALogOrATemporaryFileStopsWith32) {
  makeFile(L"log", "old records");
  RecordFile log, temporary;
  prepareReplacement(run, &log, &temporary, "temp", "kept");
  RecordFile second;
  setName(&second, pstring("log"));
  openExisting(run, &second, 1);
  lockForRun(&second);
  EXPECT_EQ(takeIoError(), 32);
  close(&second);
  setName(&second, pstring("temp"));
  createOrTruncate(run, &second, 1);
  EXPECT_EQ(takeIoError(), 32);
  EXPECT_EQ(contentOf(L"temp"), "kept");
  bool remains;
  EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 0);
  EXPECT_EQ(contentOf(L"log"), "kept");
}

TEST_F(WindowsFiles, TemporaryFileIsNeverTheLogItself) {
  makeFile(L"log", "old records");
  RecordFile log, temporary;
  setName(&log, pstring("log"));
  openExisting(run, &log, 1);
  setName(&temporary, pstring("LOG"));
  createOrTruncate(run, &temporary, 1);
  EXPECT_EQ(takeIoError(), 5);
  close(&log);
  EXPECT_EQ(contentOf(L"log"), "old records");
}

TEST_F(WindowsFiles, ReplacedLogKeepsItsAttributes) {
  makeFile(L"log", "old records");
  ::SetFileAttributesW(L"log", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  RecordFile log, temporary;
  prepareReplacement(run, &log, &temporary, "temp", "kept");
  bool remains;
  EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 0);
  EXPECT_EQ(::GetFileAttributesW(L"log") &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

// Another node that holds the log open without sharing its deletion keeps
// the rename from replacing it: the real run stops with 5 before it changes
// anything, and a dry run foresees it so.
TEST_F(WindowsFiles, ALogHeldOpenWithoutDeleteSharingIsNotReplaced) {
  makeFile(L"log", "old records");
  HANDLE node = ::CreateFileW(L"log", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(node, INVALID_HANDLE_VALUE);
  RecordFile dry;
  setName(&dry, pstring("log"));
  openExisting(run, &dry, 1);
  RecordFile unmade;  // the refusal comes before the replacement is looked at
  setName(&unmade, pstring("temp"));
  foreseeReplacement(run, &dry, unmade, 0);
  EXPECT_EQ(takeIoError(), 5);
  close(&dry);
  RecordFile log, temporary;
  prepareReplacement(run, &log, &temporary, "temp", "kept");
  bool remains = false;
  EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 5);
  EXPECT_TRUE(remains);
  ::CloseHandle(node);
  EXPECT_EQ(contentOf(L"log"), "old records");
}

struct HolderCase {
  const char* what;
  DWORD access;
  DWORD sharing;
  int atOpen;     // what opening the log meets
  int atReplace;  // what its replacement meets, once it is open
};

// What a run meets of the log, opened for `access` as the dry run or the
// real one opens it: the code at the open, else the code at the replacement.
int runMeets(Run* run, host::FileAccess access, int* atReplace) {
  run->options.mode =
      access == host::FileAccess::readOnly ? RunMode::dry : RunMode::real;
  RecordFile log, temporary;
  setName(&log, pstring("log"));
  openExisting(run, &log, 1);
  int atOpen = takeIoError();
  *atReplace = -1;
  if (atOpen == 0 && access == host::FileAccess::readOnly) {
    foreseeReplacement(run, &log, temporary, 0);
    *atReplace = takeIoError();
    close(&log);
  } else if (atOpen == 0) {
    lockForRun(&log);
    setName(&temporary, pstring("temp"));
    createOrTruncate(run, &temporary, 1);
    writeRecord(&temporary, "k");
    close(&log);
    close(&temporary);
    bool remains;
    *atReplace = replaceAndRelease(run, &log, &temporary, &remains);
    if (remains)
      ::DeleteFileW(L"temp");
  }
  return atOpen;
}

// Another node's handle on the log, by the sharing it grants: the dry run
// meets what the real run meets, at the same site. A node that does not
// share the log's writing refuses the open (32); one that may write to it
// or does not share its removal refuses the replacement (5), since what it
// writes later would go to the old file.
TEST_F(WindowsFiles, ADryRunMeetsWhatAnotherNodesHandleGivesTheRealRun) {
  constexpr DWORD read = FILE_SHARE_READ, write = FILE_SHARE_WRITE,
                  remove = FILE_SHARE_DELETE;
  constexpr DWORD reader = GENERIC_READ, writer = GENERIC_READ | GENERIC_WRITE;
  const HolderCase cases[] = {
      {"a writer sharing everything", writer, read | write | remove, 0, 5},
      {"a writer sharing all but removal", writer, read | write, 0, 5},
      {"a writer not sharing writing", writer, read | remove, 32, 0},
      {"a reader sharing all but removal", reader, read | write, 0, 5},
      {"a reader not sharing writing", reader, read, 32, 0},
      {"a holder sharing nothing", reader, 0, 32, 0},
  };
  for (const HolderCase& c : cases) {
    makeFile(L"log", "old records");
    HANDLE node = ::CreateFileW(L"log", c.access, c.sharing, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(node, INVALID_HANDLE_VALUE) << c.what;
    int dryReplace, realReplace;
    EXPECT_EQ(runMeets(run, host::FileAccess::readOnly, &dryReplace), c.atOpen)
        << c.what << ", dry";
    EXPECT_EQ(runMeets(run, host::FileAccess::readAndWrite, &realReplace),
              c.atOpen)
        << c.what << ", real";
    if (c.atOpen == 0) {
      EXPECT_EQ(dryReplace, c.atReplace) << c.what << ", dry";
      EXPECT_EQ(realReplace, c.atReplace) << c.what << ", real";
    }
    ::CloseHandle(node);
    EXPECT_EQ(contentOf(L"log"),
              c.atOpen == 0 && c.atReplace == 0 ? "k" : "old records")
        << c.what;
  }
}

// `ticks` is a FILETIME as one number, in units of 100 nanoseconds, split here into its low and
// high 32 bits. Opening for attributes alone leaves the content untouched.
void setWriteTime(const wchar_t* name, std::int64_t ticks) {
  HANDLE file =
      ::CreateFileW(name, FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ::SetFileTime(file, nullptr, nullptr, &time);
  ::CloseHandle(file);
}

TEST_F(WindowsFiles, ReplaceRefusesALogThatAnotherNodeChanged) {
  struct ChangeCase {
    const char* what;
    void (*change)(std::int64_t openedAt);
  };
  const ChangeCase cases[] = {
      {"grown by a record",
       [](std::int64_t) { makeFile(L"log", "old records+"); }},
      {"rewritten in place: only the time differs",
       [](std::int64_t openedAt) { setWriteTime(L"log", openedAt - 1); }},
      {"another file put at the name, length and time alike",
       [](std::int64_t openedAt) {
         // Moved aside first: no file held open can be replaced.
         makeFile(L"other", "OLD RECORDS");
         setWriteTime(L"other", openedAt);
         ::MoveFileExW(L"log", L"aside", MOVEFILE_REPLACE_EXISTING);
         ::MoveFileExW(L"other", L"log", 0);
       }},
  };
  for (const ChangeCase& c : cases) {
    makeFile(L"log", "old records");
    RecordFile log, temporary;
    prepareReplacement(run, &log, &temporary, "temp", "kept");
    c.change(log.openedAs.modified);
    std::string changed = contentOf(L"log");
    bool remains = false;
    EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 32) << c.what;
    EXPECT_TRUE(remains);
    EXPECT_EQ(contentOf(L"log"), changed) << c.what;
    EXPECT_EQ(contentOf(L"temp"), "kept");
    ::DeleteFileW(L"temp");
  }
}

// QUORVEX_TEST_OTHER_VOLUME names a directory on another volume than the
// temporary directory; .ci/windows sets it where the machine has one.
TEST_F(WindowsFiles, ReplaceFromAnotherVolumeCopiesBesideTheLogFirst) {
  wchar_t value[MAX_PATH];
  DWORD size =
      ::GetEnvironmentVariableW(L"QUORVEX_TEST_OTHER_VOLUME", value, MAX_PATH);
  if (size == 0 || size >= MAX_PATH)
    GTEST_SKIP() << "QUORVEX_TEST_OTHER_VOLUME is not set";
  std::wstring temp = std::wstring(value, size) + L"\\quorvex-temp-" +
                      std::to_wstring(::GetCurrentProcessId());
  makeFile(L"log", "old records");
  RecordFile log, temporary;
  prepareReplacement(run, &log, &temporary,
                     host::bytesFromWide(temp, host::bbsCodePage), "kept");
  bool remains = false;
  EXPECT_EQ(replaceAndRelease(run, &log, &temporary, &remains), 0);
  EXPECT_TRUE(remains);
  EXPECT_EQ(contentOf(L"log"), "kept");
  EXPECT_EQ(
      std::distance(fs::directory_iterator("."), fs::directory_iterator{}),
      1);  // no copy left beside the log
  ::DeleteFileW(temp.c_str());
}

TEST(WindowsLineMode, EndsEveryLineWithCrLf) {
  bindConsoleTo(ConsoleMode::line, 80);
  // In line mode nothing is overwritten: returnToColumnOne ends the line begun by write, where a
  // screen would reuse the row. That gives the first CR LF, and the two writeLine calls give the
  // others.
  std::string out = captureStream(2, [] {
    write({"* cleaned -> Gone"});
    returnToColumnOne();
    writeLine({"* Done cleaning Upload.Dat.."});
    writeLine();
  });
  EXPECT_EQ(out, "* cleaned -> Gone\r\n* Done cleaning Upload.Dat..\r\n\r\n");
}

// GoogleTest reads a death test's standard error back in text mode, where
// CR LF turns into LF: the child sends it to a file of its own instead. The
// mark stands on a line of its own.
TEST(WindowsLineModeDeathTest, BreakMarkEndsWithCrLf) {
  // The name holds no process id on purpose of the check: on Windows GoogleTest starts the child
  // by running this program anew, which computes the name again, and both processes must arrive at
  // the same file.
  std::wstring name =
      (fs::temp_directory_path() / "quorvex-break-mark.txt").wstring();
  EXPECT_EXIT(
      {
        ::SetStdHandle(STD_ERROR_HANDLE,
                       ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr));
        bindConsoleTo(ConsoleMode::line, 80);
        breakPending = 1;
        write({"x"});
      },
      ::testing::ExitedWithCode(255), "");
  // The text of the write still comes out, then its line is ended, and only then does the mark
  // follow, before the exit with 255.
  EXPECT_EQ(contentOf(name), "x\r\n^C\r\n");
  ::DeleteFileW(name.c_str());
}

// These need standard error to be a console: .ci/windows runs them on a
// pseudo-terminal, where Wine gives the program one.
class WindowsConsole : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test's body from running, so the bodies may rely on `console`
  // being a real console. The handle is the process's own and is not closed here.
  void SetUp() override {
    if (!host::consoleIsTerminal())
      GTEST_SKIP() << "standard error is not a console";
    console = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  HANDLE console = nullptr;
};

TEST_F(WindowsConsole, GlyphsArriveAsCharactersAtTheBufferWidth) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  EXPECT_EQ(host::terminalWidth(), info.dwSize.X);
  // The ten bytes are a carriage return and four characters, of 3, 2, 3 and 1 bytes. They must
  // fill just four cells from column one.
  std::string text = "\r\xE2\x96\x91\xC3\xA9\xE2\x98\xBAx";  // ░é☺x in UTF-8
  host::writeConsole(text.data(), text.size());
  // Asked again after the write, because the row to read is the one the cursor stands on now.
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  wchar_t cells[8];
  DWORD read = 0;
  COORD rowStart = {0, info.dwCursorPosition.Y};
  ::ReadConsoleOutputCharacterW(console, cells, 4, rowStart, &read);
  EXPECT_EQ(std::wstring(cells, read), L"\u2591\u00E9\u263Ax");
  host::writeConsole("\r\n", 2);
}

// A run's screen with stored names that hold every byte that moves the
// cursor, and one that wraps: as the console draws it, and as the bytes the
// POSIX build writes to a terminal show on the model of one.
void drawHostileScreen() {
  const std::string names[] = {
      "Carriage\rReturn", "Line\nFeed",        "Back\b\b\b\bspace",
      "Esc\x1b[2Cape",    "Bell\a\aRung",      std::string(150, 'W') + "rap",
      "\b\bAtColumnOne",  "Two\n\nRows\rBack", "Short",
  };
  writeLine({"*** Cleaning UpLoad.Dat ***"});
  // From the second round on, the names are drawn over what longer and wrapped ones left behind,
  // so leftovers in the cells are compared too.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) {
      // Called before a name and not after it, so the last name stays on its row until the next
      // text overwrites it.
      returnToColumnOne();
      write({"* cleaned -> ", pstring(name)});
    }
  }
  returnToColumnOne();
  writeLine({"* Done cleaning Upload.Dat.."});
  writeLine();
  closeConsole();
}

std::wstring consoleRow(HANDLE console, int width, int y) {
  std::wstring cells(static_cast<std::size_t>(width), L' ');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, cells.data(),
                                static_cast<DWORD>(width),
                                COORD{0, static_cast<SHORT>(y)}, &read);
  // Trailing blanks are cut, because a console row is always filled to its full width. A row of
  // blanks alone gives an empty string.
  std::size_t end = cells.find_last_not_of(L' ');
  cells.resize(end == std::wstring::npos ? 0 : end + 1);
  return cells;
}

TEST_F(WindowsConsole, ScreenShowsWhatATerminalShowsOfTheSameText) {
  int width = host::terminalWidth();
  bindConsoleTo(ConsoleMode::screen, width);
  ScreenModel model(width, 200);
  model.feed(captureStream(2, drawHostileScreen));
  EXPECT_TRUE(model.unknown.empty());

  host::writeConsole("\r\n", 2);
  host::suppressBreakEcho();
  bindConsoleTo(ConsoleMode::screen, width);
  drawHostileScreen();
  host::restoreTerminal();
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  EXPECT_EQ(info.dwCursorPosition.X + 1, model.column);
  int top = info.dwCursorPosition.Y - (model.cursorRow - 1);
  ASSERT_GE(top, 0) << "the console's buffer is shorter than the screen";
  // All rows are read before any is compared: a failure's message goes to
  // this console too.
  std::vector<std::wstring> rows;
  for (int row = 1; row <= model.cursorRow; ++row)
    rows.push_back(consoleRow(console, width, top + row - 1));
  for (int row = 1; row <= model.cursorRow; ++row)
    EXPECT_EQ(rows[row - 1], host::wideFromBytes(model.row(row), CP_UTF8))
        << "row " << row;
}

// The mode in force during the screen is checked for three bits only, but the one after it must
// equal the first in full, whatever settings the console came with.
TEST_F(WindowsConsole, SettingsForTheScreenArePutBackAtTheStop) {
  DWORD before, during, after;
  ::GetConsoleMode(console, &before);
  host::suppressBreakEcho();
  ::GetConsoleMode(console, &during);
  host::restoreTerminal();
  ::GetConsoleMode(console, &after);
  // Processed, so that the screen's controls move the cursor; no wrap and
  // no escape sequences, which the screen's text brings its own of.
  EXPECT_EQ(during & (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                      ENABLE_VIRTUAL_TERMINAL_PROCESSING),
            static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT));
  EXPECT_EQ(after, before);
}

// Raises `event` on this process's console; the break key flag the run's
// handler then sets, and the host's break flag, which it must leave alone.
struct Flags {
  std::sig_atomic_t breakKey;
  std::sig_atomic_t hostBreak;
};
// Returns false when the console cannot raise the event, in which case the flags stay 0 and there
// is no wait.
bool raise(DWORD event, Flags* flags) {
  volatile std::sig_atomic_t breakKey = 0;
  volatile std::sig_atomic_t hostBreak = 0;
  host::installBreakHandlers(&breakKey, &hostBreak);
  // Group 0 sends the event to all processes that share this console, this one included, so the
  // handlers must be installed before.
  bool raised = ::GenerateConsoleCtrlEvent(event, 0) != 0;
  // The handler runs on a thread of its own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ends as soon as the break key flag is set, or after five seconds, so a handler that does
  // nothing fails the test and does not hang it.
  while (raised && breakKey == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The handlers write through pointers to the two local flags, so they must be gone before this
  // function returns.
  host::removeBreakHandlers();
  *flags = {breakKey, hostBreak};
  return raised;
}

TEST_F(WindowsConsole, CtrlCSetsOnlyTheBreakKeyFlag) {
  Flags flags;
  ASSERT_TRUE(raise(CTRL_C_EVENT, &flags));
  EXPECT_EQ(flags.breakKey, 1);
  EXPECT_EQ(flags.hostBreak, 0);
}

TEST_F(WindowsConsole, CtrlBreakSetsOnlyTheBreakKeyFlag) {
  Flags flags;
  // Unlike Ctrl-C above, a console that cannot raise this event skips the test and does not fail
  // it.
  if (!raise(CTRL_BREAK_EVENT, &flags))
    GTEST_SKIP() << "this console cannot raise Ctrl-Break";  // Wine 8
  EXPECT_EQ(flags.breakKey, 1);
  EXPECT_EQ(flags.hostBreak, 0);
}

}  // namespace

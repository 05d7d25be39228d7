// The POSIX host's own rules: its error codes, how it finds DOS names, and
// its locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture.h"
#include "host/dos_names.h"
#include "host/host.h"
#include "host/posix_errors.h"
#include "host/posix_way.h"

namespace {

struct ErrnoCase {
  int error;
  int code;
  int writeCode;
};

TEST(PosixErrors, BecomeTheDosCodes) {
  const ErrnoCase cases[] = {
      {ENOENT, 2, 2},       {ENOTDIR, 3, 3},
      {ENAMETOOLONG, 3, 3}, {ELOOP, 3, 3},
      {EMFILE, 4, 4},       {ENFILE, 4, 4},
      {EACCES, 5, 5},       {EPERM, 5, 5},
      {EISDIR, 5, 5},  // a directory where a file is expected
      {EROFS, 150, 150},    {ENXIO, 152, 152},
      {ENODEV, 152, 152},   {ENOMEDIUM, 152, 152},
      {ENOMEM, 203, 203},   {EIO, 162, 162},
      {ENOSPC, 162, 101},  // a record that a write could not store whole
      {EDQUOT, 162, 101},   {EFBIG, 162, 101},
      {EBUSY, 162, 162},  // every other error
      {EINVAL, 162, 162},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(host::codeFromErrno(c.error), c.code) << c.error;
    EXPECT_EQ(host::writeCodeFromErrno(c.error), c.writeCode) << c.error;
  }
}

struct DosNameCase {
  const char* dosName;
  const char* path;  // "@" stands for the scratch directory
  int code;
};

// In a directory of USERS.DAT, DATA and Data (two that match "data"), and
// CAF\x82 (a name with a byte above 127); drive Q: is the directory itself.
TEST(DosNames, ResolveByTheirPartsWithoutRegardToTheCaseOfAToZ) {
  ScratchDirectory scratch;
  std::filesystem::create_directories("Bbs/DATA");
  std::filesystem::create_directories("Bbs/Data");
  writeFile("Bbs/DATA/USERS.DAT", "");
  writeFile("CAF\x82", "");
  ::setenv("QUORVEX_DRIVE_Q", scratch.path.c_str(), 1);
  ::setenv("QUORVEX_DRIVE_E", "", 1);
  const DosNameCase cases[] = {
      {"bbs\\data\\users.dat", "Bbs/DATA/USERS.DAT", 0},  // the smallest
      {"Bbs\\Data\\new.dat", "Bbs/Data/new.dat", 0},  // exact, then as built
      {"new\\x", "new/x", 0},            // nothing matches: as built
      {"Bbs\\\\DATA\\", "Bbs/DATA", 0},  // empty parts go
      {"bbs\\.\\..\\BBS\\data", "Bbs/./../Bbs/DATA", 0},
      {"caf\x82", "CAF\x82", 0},           // a to z fold, bytes above 127 match
      {"caf\x90", "caf\x90", 0},           // exactly
      {"q:\\bbs\\data", "@/Bbs/DATA", 0},  // a drive, in either case
      {"Q:bbs", "@/Bbs", 0},
      {"\\TMP", "/tmp", 0},  // from the root
      {"z:\\x", "", 3},      // a drive without a directory
      {"E:\\x", "", 3},      // or with an empty one
      {"", "", 2},
  };
  for (const DosNameCase& c : cases) {
    std::string path;
    EXPECT_EQ(host::resolveDosName(c.dosName, &path), c.code) << c.dosName;
    std::string expected = c.path;
    if (expected.rfind("@", 0) == 0)
      expected = scratch.path + expected.substr(1);
    if (c.code == 0) {
      EXPECT_EQ(path, expected) << c.dosName;
    }
  }
  ::unsetenv("QUORVEX_DRIVE_Q");
  ::unsetenv("QUORVEX_DRIVE_E");
}

struct LocateCase {
  const char* dosName;
  bool followLast;
  const char* path;  // as above; the directory itself for a name ending "."
  int code;
};

// The host's own walk finds names by the same rules, reads each link on the
// way itself and follows one at the name only when asked to.
TEST(DosNames, AreWalkedByTheHostPartByPart) {
  ScratchDirectory scratch;
  host::forgetOpenedDirectories();
  std::filesystem::create_directories("Bbs/DATA");
  std::filesystem::create_directories("Bbs/Data");
  writeFile("Bbs/DATA/USERS.DAT", "");
  std::filesystem::create_symlink("Bbs/DATA", "lnk");
  std::filesystem::create_symlink("lnk/USERS.DAT", "users");
  std::filesystem::create_symlink("loop", "loop");
  ::setenv("QUORVEX_DRIVE_Q", scratch.path.c_str(), 1);
  const LocateCase cases[] = {
      {"bbs\\data\\users.dat", false, "@/Bbs/DATA/USERS.DAT", 0},
      {"Bbs\\Data\\new.dat", false, "@/Bbs/Data/new.dat", 0},
      {"bbs\\.\\..\\BBS\\data", false, "@/Bbs/DATA", 0},
      {"q:\\bbs\\data\\", false, "@/Bbs/DATA", 0},
      {"\\TMP", false, "/tmp", 0},
      {"lnk\\users.dat", false, "@/Bbs/DATA/USERS.DAT", 0},  // through links
      {"USERS", true, "@/Bbs/DATA/USERS.DAT", 0},
      {"USERS", false, "@/users", 0},  // the link itself
      {"new\\x", false, "", 3},        // a directory that is not there
      {"loop\\x", false, "", 3},       // links without end
      {"loop", true, "", 3},
      {"Bbs\\DATA\\USERS.DAT\\x", false, "", 3},  // a file is no directory
      {"z:\\x", false, "", 3},
      {"", false, "", 2},
  };
  std::string root = std::filesystem::canonical(scratch.path).string();
  for (const LocateCase& c : cases) {
    host::Located at;
    EXPECT_EQ(host::locate(c.dosName, c.followLast, &at), c.code) << c.dosName;
    if (c.code != 0)
      continue;
    std::string expected = c.path;
    if (expected.rfind("@", 0) == 0)
      expected = root + expected.substr(1);
    EXPECT_EQ(host::pathOf(at), expected) << c.dosName;
  }
  ::unsetenv("QUORVEX_DRIVE_Q");
  host::forgetOpenedDirectories();
}

}  // namespace

namespace {

struct OpenCase {
  const char* name;
  int code;  // for reading and writing, and as much for reading only
};

// Opened for reading only, a file is refused what an open for writing would
// refuse (a FIFO without waiting for a writer), and the handle cannot write.
// A file marked read-only is the data layer's to refuse, by its stamp.
TEST(OpenExisting, ForReadingOnlyIsRefusedWhatWritingWouldBeRefused) {
  ScratchDirectory scratch;
  ASSERT_EQ(::close(::open("plain", O_WRONLY | O_CREAT, 0644)), 0);
  ASSERT_EQ(::close(::open("marked", O_WRONLY | O_CREAT, 0444)), 0);
  ASSERT_EQ(::mkdir("directory", 0755), 0);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  const OpenCase cases[] = {
      {"plain", 0},
      {"directory", 5},
      {"fifo", 5},
      {"missing", 2},
  };
  for (const OpenCase& c : cases) {
    for (host::FileAccess access :
         {host::FileAccess::readAndWrite, host::FileAccess::readOnly}) {
      host::FileHandle file;
      host::FileStamp stamp;
      EXPECT_EQ(host::openExisting(c.name, access, &file, &stamp), c.code)
          << c.name;
      if (c.code != 0)
        continue;
      int flags = ::fcntl(static_cast<int>(file.value), F_GETFL);
      bool readOnly = access == host::FileAccess::readOnly;
      EXPECT_EQ((flags & O_ACCMODE) == O_RDONLY, readOnly) << c.name;
      std::size_t stored;
      EXPECT_EQ(host::writeAt(file, 0, "x", 1, &stored) != 0, readOnly);
      EXPECT_EQ(host::closeFile(file), 0);
    }
  }
  host::NameKind kind;
  host::FileStamp marked, plain;
  ASSERT_EQ(host::inspectName("marked", &kind, &marked), 0);
  ASSERT_EQ(host::inspectName("plain", &kind, &plain), 0);
  EXPECT_TRUE(marked.readOnly);
  EXPECT_FALSE(plain.readOnly);
}

// A lock is given back by releaseLock, not only when the file it was taken
// on is closed too: a dry run that probes a log's lock holds it no longer.
// Whether another open file could take the run's flock, and the byte the
// Windows build locks.
bool flockFree(int other) {
  bool free = ::flock(other, LOCK_EX | LOCK_NB) == 0;
  ::flock(other, LOCK_UN);
  return free;
}

bool windowsByteFree(int other) {
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_start = static_cast<off_t>(std::uint64_t{0x7FFFFFFF} << 32);
  byte.l_len = 1;
  bool free = ::fcntl(other, F_OFD_SETLK, &byte) == 0;
  byte.l_type = F_UNLCK;
  ::fcntl(other, F_OFD_SETLK, &byte);
  return free;
}

TEST(Locks, AReleasedLockIsFreeWhileItsFileStaysOpen) {
  ScratchDirectory scratch;
  ASSERT_EQ(::close(::open("log", O_WRONLY | O_CREAT, 0644)), 0);
  host::FileHandle file, lock;
  host::FileStamp stamp;
  ASSERT_EQ(
      host::openExisting("log", host::FileAccess::readAndWrite, &file, &stamp),
      0);
  ASSERT_EQ(host::lockFile(file, &lock), 0);
  int other = ::open("log", O_RDWR);
  EXPECT_FALSE(flockFree(other));  // another run is stopped
  EXPECT_FALSE(windowsByteFree(other));
  host::releaseLock(&lock);
  EXPECT_TRUE(flockFree(other));
  EXPECT_TRUE(windowsByteFree(other));

  // A Windows run holds the byte: the run is stopped, and holds nothing.
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_start = static_cast<off_t>(std::uint64_t{0x7FFFFFFF} << 32);
  byte.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &byte), 0);
  EXPECT_EQ(host::lockFile(file, &lock), 32);
  int third = ::open("log", O_RDWR);
  EXPECT_TRUE(flockFree(third));
  ::close(third);
  ::close(other);
  EXPECT_EQ(host::closeFile(file), 0);
}

}  // namespace

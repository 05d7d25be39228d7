// The real quorvex.exe on small BBS trees with Windows names. Each run gets
// the command line, environment block and standard handles that a test
// gives it, as from a batch file of the sysop's.
//
// The fixture writes every field at its literal offset and never uses the
// program's own constants, so a wrong offset cannot hide on both sides.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "banner_shape.h"
#include "fixture_bytes.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
  std::wstring result(text.size(), L'\0');
  int size =
      ::MultiByteToWideChar(437, 0, text.data(), static_cast<int>(text.size()),
                            result.data(), static_cast<int>(text.size()));
  result.resize(static_cast<std::size_t>(size));
  return result;
}

// The BBS's bytes (code page 437) for a name.
std::string dosBytes(const std::wstring& name) {
  std::string bytes(name.size(), '\0');
  int size = ::WideCharToMultiByte(
      437, 0, name.data(), static_cast<int>(name.size()), bytes.data(),
      static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

void writeBytes(const std::wstring& name, const std::string& bytes) {
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << fs::path(name).string();
  DWORD written;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  ::CloseHandle(file);
}

std::string readBytes(const std::wstring& name) {
  HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "(missing)";
  std::string bytes;
  char buffer[4096];
  DWORD got;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  DWORD size = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return size > 0 && size < MAX_PATH ? std::wstring(value, size) : L"";
}

// A fresh directory under `parent`, or under the temporary directory.
std::wstring freshDirectory(std::wstring parent) {
  if (parent.empty()) {
    wchar_t temp[MAX_PATH];
    parent.assign(temp, ::GetTempPathW(MAX_PATH, temp));
  }
  while (!parent.empty() && parent.back() == L'\\')
    parent.pop_back();
  static int made = 0;
  std::wstring path;
  do {
    path = parent + L"\\qx" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(made++);
  } while (!::CreateDirectoryW(path.c_str(), nullptr));
  return path;
}

// The names in a directory, found by Win32 itself: std::filesystem does not
// read a directory whose name is past MAX_PATH.
std::vector<std::wstring> namesIn(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void removeTree(const std::wstring& root) {
  std::wstring tree = root.starts_with(L"\\\\?\\") ? root : L"\\\\?\\" + root;
  for (const std::wstring& name : namesIn(tree)) {
    std::wstring path = tree + L"\\" + name;
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      removeTree(path);
    else
      ::DeleteFileW(path.c_str());
  }
  ::RemoveDirectoryW(tree.c_str());
}

std::wstring quorvexExe() {
  wchar_t self[MAX_PATH];
  DWORD size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, size))
      .parent_path()
      .append(QUORVEX_BINARY_FROM_TESTS)
      .lexically_normal()
      .wstring();
}

struct RunResult {
  int status = -1;      // -1 when the run did not end by itself
  std::string console;  // standard error
  std::string report;   // standard output
};

HANDLE inheritable(const wchar_t* name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, disposition, 0, nullptr);
}

// Runs quorvex.exe with the command line "quorvex.exe" + `tail`, exactly
// these environment entries in this order, in `directory`. Its console goes
// to a file, or to this process's console when `onConsole`, or to
// `standardError` when one is given; `whileRunning` is called once the run
// has started.
RunResult runQuorvex(const std::wstring& tail,
                     const std::vector<std::wstring>& environment,
                     const std::wstring& directory, bool onConsole = false,
                     HANDLE standardError = nullptr,
                     const std::function<void()>& whileRunning = {}) {
  std::wstring out = directory + L"\\..\\quorvex-stdout";
  std::wstring err = directory + L"\\..\\quorvex-stderr";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = inheritable(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError =
      standardError != nullptr ? standardError
      : onConsole
          ? inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING)
          : inheritable(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring block;
  for (const std::wstring& entry : environment)
    block += entry + L'\0';
  block += L'\0';
  std::wstring commandLine = L"quorvex.exe" + tail;
  std::wstring exe = quorvexExe();
  PROCESS_INFORMATION process{};
  RunResult run;
  if (::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(),
                       directory.c_str(), &startup, &process)) {
    if (whileRunning)
      whileRunning();
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      DWORD status;
      ::GetExitCodeProcess(process.hProcess, &status);
      run.status = static_cast<int>(status);
    } else {
      ::TerminateProcess(process.hProcess, 1);
      ADD_FAILURE() << "quorvex.exe did not end within a minute";
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
  }
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdOutput);
  if (standardError == nullptr)
    ::CloseHandle(startup.hStdError);
  run.console = readBytes(err);
  run.report = readBytes(out);
  ::DeleteFileW(out.c_str());
  ::DeleteFileW(err.c_str());
  return run;
}

// The console after the banner, which must stand first.
std::string afterBanner(const std::string& console) {
  std::string rest;
  EXPECT_EQ(bannerProblem(console, "\r\n", &rest), "");
  return rest;
}

// Node 1 of a BBS: BBS\CONFIG.1, BBS\DATA\USERS.DAT, BBS\LOGS\UPLOAD.DAT and
// DOWNLOAD.DAT, and the node's working directory, under a fresh directory.
// QUORVEX_E2E_ROOT may name where (.ci/windows gives a short Z:\ name, so
// that every name stays within the 79 characters of a record file's name).
struct Bbs {
  Bbs() : root(freshDirectory(variable(L"QUORVEX_E2E_ROOT"))) {
    for (const wchar_t* directory : {L"BBS", L"BBS\\DATA", L"BBS\\LOGS"})
      ::CreateDirectoryW(path(directory).c_str(), nullptr);
    workDirectory = freshDirectory(root);
    nodeConfig(dos(L"BBS\\DATA"), dos(L"BBS\\LOGS"));
    users({"Sysop", "Jane Doe"});
    uploads({"Sysop", "JANE DOE"});
    downloads({"jane doe"});
  }
  ~Bbs() { removeTree(root); }

  std::wstring path(const std::wstring& relative) const {
    return root + L"\\" + relative;
  }
  std::string dos(const std::wstring& relative) const {
    return dosBytes(path(relative));
  }

  void nodeConfig(const std::string& userDataDir,
                  const std::string& transferLogDir) {
    writeBytes(path(L"BBS\\CONFIG.1"),
               nodeConfigRecord(userDataDir, transferLogDir));
  }
  void users(const Names& names) {
    std::string bytes;
    for (const std::string& name : names)
      bytes += userRecord(name);
    writeBytes(path(L"BBS\\DATA\\USERS.DAT"), bytes);
  }
  void uploads(const Names& names) {
    writeBytes(path(L"BBS\\LOGS\\UPLOAD.DAT"), transferLog(names));
  }
  void downloads(const Names& names) {
    writeBytes(path(L"BBS\\LOGS\\DOWNLOAD.DAT"), transferLog(names));
  }

  std::vector<std::wstring> environment() const {
    return {L"PATH=C:\\windows\\system32", L"SystemRoot=C:\\windows",
            L"SYSTEM=" + path(L"BBS")};
  }

  RunResult run(const std::wstring& tail = L" 1") const {
    return runQuorvex(tail, environment(), workDirectory);
  }

  bool workDirectoryIsEmpty() const { return fs::is_empty(workDirectory); }

  std::wstring root;
  std::wstring workDirectory;
};

TEST(Run, RemovesOrphanedRecordsKeepingTheRestByteForByte) {
  Bbs bbs;
  bbs.users({"Sysop", "Jane Doe", "caf\x82"});
  bbs.uploads({"Gone", "sysop", "CAF\x82", "caf\x90", "Jane Doe ", "JANE DOE"});
  bbs.downloads({"Gone", "Lost"});

  RunResult result = bbs.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(afterBanner(result.console),
            "*** Reading Users.Dat ***\r\n"
            "Read users : 3 total\r\n"
            "*** Cleaning UpLoad.Dat ***\r\n"
            "* cleaned -> Gone\r\n"
            "* cleaned -> caf\u00C9\r\n"
            "* cleaned -> Jane Doe \r\n"
            "* Done cleaning Upload.Dat..\r\n"
            "\r\n"
            "*** Cleaning DownLoad.Dat ***\r\n"
            "* cleaned -> Gone\r\n"
            "* cleaned -> Lost\r\n"
            "* Done cleaning Download.Dat..\r\n"
            "\r\n"
            "Thank you for using choosing a VARN product.\r\n");
  EXPECT_EQ(result.report, "");
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT")),
            transferRecord("sysop", 1) + transferRecord("CAF\x82", 2) +
                transferRecord("JANE DOE", 5));
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\DOWNLOAD.DAT")), "");
  EXPECT_TRUE(bbs.workDirectoryIsEmpty());
}

TEST(Run, NothingToRemoveLeavesTheLogsUntouched) {
  Bbs bbs;
  std::wstring log = bbs.path(L"BBS\\LOGS\\UPLOAD.DAT");
  HANDLE file = ::CreateFileW(log.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  FILETIME past{0, 0x01B00000};  // in 1993
  ::SetFileTime(file, nullptr, nullptr, &past);
  ::CloseHandle(file);
  std::string before = readBytes(log);

  RunResult result = bbs.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.console.find("* No users to clean!\r\n\r\n*** Cleaning "
                                "DownLoad.Dat ***\r\n* No users to clean!\r\n"),
            std::string::npos);
  EXPECT_EQ(readBytes(log), before);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(
      ::GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, past.dwHighDateTime);
  EXPECT_TRUE(bbs.workDirectoryIsEmpty());
}

// The old log stays as UPLOAD.BAK, a second name of its file; a log with
// nothing to remove gets none, and the next cleaning replaces the backup.
TEST(Run, BackupKeepsTheReplacedLogBesideTheCleanedOne) {
  Bbs bbs;
  bbs.uploads({"Gone", "Sysop"});
  std::string before = readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT"));
  RunResult first = bbs.run(L" 1 --backup");
  EXPECT_EQ(first.status, 0) << first.report;
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT")),
            transferRecord("Sysop", 1));
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.BAK")), before);
  EXPECT_FALSE(fs::exists(bbs.path(L"BBS\\LOGS\\DOWNLOAD.BAK")));
  bbs.uploads({"Sysop", "Lost"});
  std::string grown = readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT"));
  RunResult second = bbs.run(L" --backup 1");
  EXPECT_EQ(second.status, 0) << second.report;
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.BAK")), grown);
  EXPECT_TRUE(bbs.workDirectoryIsEmpty());
}

HANDLE markReadOnly(const std::wstring& name) {
  ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
  return nullptr;
}

struct FailureCase {
  const char* what;
  // Prepares the failure; a handle it returns is held through the run.
  HANDLE (*prepare)(Bbs& bbs);
  int status;
  const char* report;
};

TEST(Failure, EndsWithItsCodeAndTheReportAndLeavesTheLogAsItWas) {
  const FailureCase cases[] = {
      {"users.dat missing",
       [](Bbs& bbs) -> HANDLE {
         ::DeleteFileW(bbs.path(L"BBS\\DATA\\USERS.DAT").c_str());
         return nullptr;
       },
       2, "Runtime error 002 at 0000:00A4.\r\n"},
      {"upload log missing",
       [](Bbs& bbs) -> HANDLE {
         ::DeleteFileW(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT").c_str());
         return nullptr;
       },
       2, "Runtime error 002 at 0000:0185.\r\n"},
      {"log directory missing",
       [](Bbs& bbs) -> HANDLE {
         bbs.nodeConfig(bbs.dos(L"BBS\\DATA"), bbs.dos(L"BBS\\NOLOGS"));
         return nullptr;
       },
       3, "Runtime error 003 at 0000:0185.\r\n"},
      {"log marked read-only",
       [](Bbs& bbs) {
         return markReadOnly(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT"));
       },
       5, "Runtime error 005 at 0000:0185.\r\n"},
      {"log held by another node that lets nobody in",
       [](Bbs& bbs) {
         return ::CreateFileW(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT").c_str(),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
       },
       32, "Runtime error 032 at 0000:0185.\r\n"},
      {"log kept open by another node, which lets it be read and written "
       "but not replaced",
       [](Bbs& bbs) {
         return ::CreateFileW(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT").c_str(),
                              GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
       },
       5, "Runtime error 005 at 0000:0284.\r\n"},
      {"a directory at the temporary file's name",
       [](Bbs& bbs) -> HANDLE {
         ::CreateDirectoryW((bbs.workDirectory + L"\\upload.1").c_str(),
                            nullptr);
         return nullptr;
       },
       5, "Runtime error 005 at 0000:01A2.\r\n"},
      {"temporary file marked read-only",
       [](Bbs& bbs) {
         writeBytes(bbs.workDirectory + L"\\UPLOAD.1", "old");
         return markReadOnly(bbs.workDirectory + L"\\UPLOAD.1");
       },
       5, "Runtime error 005 at 0000:01A2.\r\n"},
  };
  for (const FailureCase& c : cases) {
    Bbs bbs;
    bbs.uploads({"Gone", "Sysop"});
    std::wstring log = bbs.path(L"BBS\\LOGS\\UPLOAD.DAT");
    std::string before = readBytes(log);
    HANDLE held = c.prepare(bbs);
    if (::GetFileAttributesW(log.c_str()) == INVALID_FILE_ATTRIBUTES)
      before = "(missing)";
    RunResult result = bbs.run();
    if (held != nullptr)
      ::CloseHandle(held);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.report, c.report) << c.what;
    EXPECT_EQ(readBytes(log), before) << c.what;
  }
  Bbs bbs;
  writeBytes(bbs.workDirectory + L"\\UPLOAD.1", "old");
  markReadOnly(bbs.workDirectory + L"\\UPLOAD.1");
  bbs.run();
  EXPECT_EQ(readBytes(bbs.workDirectory + L"\\UPLOAD.1"), "old");
}

struct CommandLineCase {
  const wchar_t* tail;
  int status;
  std::string console;  // after the banner, up to its length
};

// The program takes the real command tail, as DOS did: Windows' quoting
// does not apply, so a quotation mark is part of the node, or makes a word
// that begins with "--" no option.
TEST(CommandLine, TheNodeIsTheFirstWordOfTheRealTailThatIsNoOption) {
  Bbs bbs;
  std::string system = bbs.dos(L"BBS");
  const CommandLineCase cases[] = {
      {L"", 100, "* Syntax: Quorvex.Exe <Node>\r\n"},
      {L" \t ", 100, "* Syntax: Quorvex.Exe <Node>\r\n"},
      {L"   1", 0, "*** Reading Users.Dat ***\r\n"},
      {L" 1 2", 0, "*** Reading Users.Dat ***\r\n"},
      {L"\t1\t\"2\"", 0, "*** Reading Users.Dat ***\r\n"},
      {L" \"1 2\"", 100, "* Could not find " + system + "\\config.\"1\r\n"},
      {L" 01", 100, "* Could not find " + system + "\\config.01\r\n"},
      {L" 1 --dry-run", 0, "* Dry run: no file will be changed.\r\n"},
      {L" 1 --dry", 100,
       "quorvex: unknown option '--dry'\r\n* Syntax: Quorvex.Exe <Node>\r\n"},
      {L" -- --x", 100, "* Could not find " + system + "\\config.--x\r\n"},
      {L" \"--dry-run\" 1", 100,
       "* Could not find " + system + "\\config.\"--dry-run\"\r\n"},
  };
  for (const CommandLineCase& c : cases) {
    RunResult result = bbs.run(c.tail);
    EXPECT_EQ(result.status, c.status) << fs::path(c.tail).string();
    EXPECT_EQ(afterBanner(result.console).substr(0, c.console.size()),
              c.console)
        << fs::path(c.tail).string();
  }
}

struct EnvironmentCase {
  const char* what;
  std::vector<std::wstring> entries;
  int status;
  std::string console;
};

TEST(Environment, SystemIsTheFirstEntryStoredInCapitals) {
  Bbs bbs;
  std::wstring system = bbs.path(L"BBS");
  std::string wrong = bbs.dos(L"ELSEWHERE");
  const EnvironmentCase cases[] = {
      {"in small letters",
       {L"system=" + system},
       100,
       "* Could not find \\config.1\r\n"},
      {"only a longer name",
       {L"SYSTEMS=" + system},
       100,
       "* Could not find \\config.1\r\n"},
      {"the first of two",
       {L"SYSTEM=" + wide(wrong), L"SYSTEM=" + system},
       100,
       "* Could not find " + wrong + "\\config.1\r\n"},
      {"after others",
       {L"A=1", L"SYSTEM=" + system, L"Z=2"},
       0,
       "*** Reading Users.Dat ***\r\n"},
  };
  for (const EnvironmentCase& c : cases) {
    RunResult result = runQuorvex(L" 1", c.entries, bbs.workDirectory);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(afterBanner(result.console).substr(0, c.console.size()),
              c.console)
        << c.what;
  }
}

TEST(Names, DriveLettersMapThroughTheirVariableAndCaseDoesNotMatter) {
  Bbs bbs;
  bbs.nodeConfig("q:\\bbs\\data", "Q:\\Bbs\\Logs");
  bbs.uploads({"Gone", "Sysop"});
  RunResult result =
      runQuorvex(L" 1", {L"QUORVEX_DRIVE_Q=" + bbs.root, L"SYSTEM=Q:\\BBS"},
                 bbs.workDirectory);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT")),
            transferRecord("Sysop", 1));
}

TEST(Names, CodePage437BytesNameTheirCharacters) {
  Bbs bbs;
  ::CreateDirectoryW(bbs.path(L"BBS\\Caf\u00E9 \u2591").c_str(), nullptr);
  ::MoveFileW(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT").c_str(),
              bbs.path(L"BBS\\Caf\u00E9 \u2591\\UPLOAD.DAT").c_str());
  ::MoveFileW(bbs.path(L"BBS\\LOGS\\DOWNLOAD.DAT").c_str(),
              bbs.path(L"BBS\\Caf\u00E9 \u2591\\DOWNLOAD.DAT").c_str());
  bbs.nodeConfig(bbs.dos(L"BBS\\DATA"), bbs.dos(L"BBS") + "\\caf\x82 \xB0");
  RunResult result = bbs.run();
  EXPECT_EQ(result.status, 0) << result.report;
}

// A node's tree as deep as a sysop's may be: its directories named through
// drive L:, mapped to a directory so deep that the logs' full names reach
// `length` characters, past MAX_PATH. The test makes them by "\\?\"
// names, which take any length.
struct DeepTree {
  DeepTree(const Bbs& bbs, std::size_t length) : drive(L"\\\\?\\" + bbs.root) {
    const std::wstring log = L"\\BBS\\LOGS\\DOWNLOAD.DAT";
    std::size_t room = length - (drive.size() - 4 + log.size());
    while (room > 0) {
      std::size_t part = room > 62 ? 60 : room - 1;
      drive += L"\\" + std::wstring(part, L'd');
      ::CreateDirectoryW(drive.c_str(), nullptr);
      room -= part + 1;
    }
    for (const wchar_t* directory : {L"\\BBS", L"\\BBS\\DATA", L"\\BBS\\LOGS"})
      ::CreateDirectoryW((drive + directory).c_str(), nullptr);
    writeBytes(drive + L"\\BBS\\CONFIG.1",
               nodeConfigRecord("L:\\BBS\\DATA", "L:\\BBS\\LOGS"));
    writeBytes(drive + L"\\BBS\\DATA\\USERS.DAT", userRecord("Sysop"));
  }
  std::wstring logs() const { return drive + L"\\BBS\\LOGS"; }
  std::vector<std::wstring> environment() const {
    return {L"SystemRoot=C:\\windows", L"QUORVEX_DRIVE_L=" + drive.substr(4),
            L"SYSTEM=L:\\BBS"};
  }
  std::wstring drive;  // "\\?\" and the directory that L: stands for
};

// Every file the run makes beside a log (UPLOAD.DAT.new, UPLOAD.BAK and
// UPLOAD.BAK.new) has a longer name than the log: at 258 characters and
// more each once reached MAX_PATH, and the run stopped with the log's
// replacement refused.
TEST(LongNames, LogsPastMaxPathAreCleanedWithNothingLeftBesideThem) {
  for (std::size_t length : {250, 258, 263, 275, 300}) {
    Bbs bbs;
    DeepTree tree(bbs, length);
    std::string upload = transferLog({"Gone", "Sysop"});
    writeBytes(tree.logs() + L"\\UPLOAD.DAT", upload);
    writeBytes(tree.logs() + L"\\DOWNLOAD.DAT", transferLog({"Lost"}));
    RunResult result =
        runQuorvex(L" 1 --backup", tree.environment(), bbs.workDirectory);
    EXPECT_EQ(result.status, 0) << length << ": " << result.report;
    EXPECT_EQ(readBytes(tree.logs() + L"\\UPLOAD.DAT"),
              transferRecord("Sysop", 1))
        << length;
    EXPECT_EQ(readBytes(tree.logs() + L"\\UPLOAD.BAK"), upload) << length;
    EXPECT_EQ(readBytes(tree.logs() + L"\\DOWNLOAD.DAT"), "") << length;
    EXPECT_EQ(namesIn(tree.logs()),
              (std::vector<std::wstring>{L"DOWNLOAD.BAK", L"DOWNLOAD.DAT",
                                         L"UPLOAD.BAK", L"UPLOAD.DAT"}))
        << length;
    EXPECT_TRUE(bbs.workDirectoryIsEmpty()) << length;
  }
}

// QUORVEX_TEST_OTHER_VOLUME names a directory on another volume than
// QUORVEX_E2E_ROOT; .ci/windows sets it where the machine has one.
TEST(Volumes, AWorkingDirectoryOnAnotherVolumeStillReplacesTheLogWhole) {
  std::wstring other = variable(L"QUORVEX_TEST_OTHER_VOLUME");
  if (other.empty())
    GTEST_SKIP() << "QUORVEX_TEST_OTHER_VOLUME is not set";
  Bbs bbs;
  bbs.uploads({"Gone", "Sysop", "Lost"});
  std::wstring workDirectory = freshDirectory(other);
  RunResult result = runQuorvex(L" 1", bbs.environment(), workDirectory);
  EXPECT_EQ(result.status, 0) << result.report;
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT")),
            transferRecord("Sysop", 1));
  EXPECT_TRUE(fs::is_empty(workDirectory));
  EXPECT_EQ(std::distance(fs::directory_iterator(bbs.path(L"BBS\\LOGS")),
                          fs::directory_iterator{}),
            2);  // the two logs, no copy left beside them
  removeTree(workDirectory);
}

// Until the bytes waiting in the pipe stop growing: its writer is blocked.
void waitUntilPipeIsFull(HANDLE readEnd) {
  DWORD waiting = 0;
  for (int quiet = 0, tries = 0; quiet < 5 && tries < 300; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DWORD now = 0;
    ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &now, nullptr);
    quiet = now > 0 && now == waiting ? quiet + 1 : 0;
    waiting = now;
  }
}

BOOL WINAPI ignoreBreak(DWORD event) {
  return event == CTRL_C_EVENT;
}

// A job's log whose reader stopped reading: the run blocks on its console
// until the sysop presses Ctrl-C, which then stops it at once. The break
// needs a console to come through: .ci/windows gives the tests one.
TEST(Stop, ABreakGivesUpAConsolePipeThatNobodyReads) {
  DWORD mode;
  if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode))
    GTEST_SKIP() << "this process has no console to raise a break on";
  Bbs bbs;
  bbs.uploads(Names(20000, "Gone"));
  std::string before = readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  ::SetConsoleCtrlHandler(ignoreBreak, TRUE);
  std::uint64_t broken = 0;
  RunResult result = runQuorvex(L" 1", bbs.environment(), bbs.workDirectory,
                                false, writeEnd, [&] {
                                  waitUntilPipeIsFull(readEnd);
                                  broken = ::GetTickCount64();
                                  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                                });
  std::uint64_t stopTook = ::GetTickCount64() - broken;
  ::SetConsoleCtrlHandler(ignoreBreak, FALSE);
  ::CloseHandle(writeEnd);
  ::CloseHandle(readEnd);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.report, "");
  EXPECT_LT(stopTook, 1000u);  // as the POSIX build
  EXPECT_EQ(readBytes(bbs.path(L"BBS\\LOGS\\UPLOAD.DAT")), before);
}

// Screen mode needs a console: .ci/windows runs this on a pseudo-terminal,
// where Wine gives the program one.
// The console's rows, counted up from its cursor, in the BBS's bytes.
std::string rowAbove(HANDLE console, int rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ::GetConsoleScreenBufferInfo(console, &info);
  std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
  DWORD read = 0;
  COORD start = {0, static_cast<SHORT>(info.dwCursorPosition.Y - rows)};
  ::ReadConsoleOutputCharacterW(console, cells.data(), info.dwSize.X, start,
                                &read);
  cells.resize(cells.find_last_not_of(L' ') + 1);
  return dosBytes(cells);
}

HANDLE consoleOrNull() {
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return ::GetConsoleMode(console, &mode) ? console : nullptr;
}

TEST(ScreenMode, RemovalsOverwriteOneRowAndTheDoneLineOverwritesIt) {
  HANDLE console = consoleOrNull();
  if (console == nullptr)
    GTEST_SKIP() << "standard error is not a console";
  Bbs bbs;
  std::string longName = "A Long Departed User Of This Board";
  bbs.uploads({"Gone", longName, "Sysop"});
  RunResult result =
      runQuorvex(L" 1", bbs.environment(), bbs.workDirectory, true);
  EXPECT_EQ(result.status, 0);

  std::string cleaned = "* cleaned -> " + longName;
  std::string done = "* Done cleaning Upload.Dat..";
  // Counted up from the cursor: the farewell, a blank row, the download
  // pass's two rows, a blank row, then the one row of the upload pass.
  EXPECT_EQ(rowAbove(console, 1),
            "Thank you for using choosing a VARN product.");
  EXPECT_EQ(rowAbove(console, 3), "* No users to clean!");
  EXPECT_EQ(rowAbove(console, 6), done + cleaned.substr(done.size()));
  EXPECT_EQ(rowAbove(console, 7), "*** Cleaning UpLoad.Dat ***");
}

// After many removals, stored names with an ESC byte and a line feed: the
// ESC is its glyph, and the line feed goes one row down in the same
// column, as on a terminal.
TEST(ScreenMode, StoredControlBytesMoveTheCursorAsOnATerminal) {
  HANDLE console = consoleOrNull();
  if (console == nullptr)
    GTEST_SKIP() << "standard error is not a console";
  Bbs bbs;
  std::string tail = "and a row below, from column 18";
  Names uploads(15000, "Gone");
  uploads.insert(uploads.end(), {"Esc\x1b[2C\x1b", "Line\n" + tail, "Sysop"});
  bbs.uploads(uploads);
  RunResult result =
      runQuorvex(L" 1", bbs.environment(), bbs.workDirectory, true);
  EXPECT_EQ(result.status, 0);

  // Read before any is compared: a failure's message goes to this console.
  std::string rows[] = {rowAbove(console, 6), rowAbove(console, 7),
                        rowAbove(console, 8)};
  std::string below = std::string(17, ' ') + tail;
  std::string done = "* Done cleaning Upload.Dat..";
  EXPECT_EQ(rows[0], done + below.substr(done.size()));
  EXPECT_EQ(rows[1], "* cleaned -> Line[2C\x1b");
  EXPECT_EQ(rows[2], "*** Cleaning UpLoad.Dat ***");
}

}  // namespace

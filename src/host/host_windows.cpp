// The Windows host: files through the Win32 API, names and console text in
// UTF-16. Windows' error numbers are DOS's, so most codes pass through.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "host/copy_through_program.h"
#include "host/host.h"
#include "host/windows_errors.h"
#include "host/windows_text.h"

namespace host {
namespace {

// DOS's default sharing: the run keeps no other node out of a file.
constexpr DWORD shareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string tail;

volatile std::sig_atomic_t* breakKeyFlag = nullptr;
volatile std::sig_atomic_t* hostBreakFlag = nullptr;
bool handlerInstalled = false;

HANDLE savedModeConsole = nullptr;
DWORD savedConsoleMode = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      *breakKeyFlag = 1;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      *hostBreakFlag = 1;
      // Windows ends the process as soon as this handler returns. Waiting
      // here lets the run finish its file operation and stop on its own;
      // the stop ends this thread with the process.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

int lastCode() {
  return codeFromWindowsError(::GetLastError());
}

int lastWriteCode() {
  return writeCodeFromWindowsError(::GetLastError());
}

HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

bool isConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

void writeAll(HANDLE handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
    if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0)
      return;  // console output never fails the run
    bytes += written;
    size -= written;
  }
}

bool environmentVariable(const wchar_t* name, std::wstring* value) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1)
    return false;  // unset or empty
  value->resize(size);
  size = ::GetEnvironmentVariableW(name, value->data(), size);
  value->resize(size);
  return size > 0;
}

bool isAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The name as Windows takes it: the BBS's bytes in UTF-16. A drive letter X:
// with QUORVEX_DRIVE_X set stands for that directory; any other name goes
// to the file system as built, which matches it without regard to case.
std::wstring windowsName(const std::string& dosName) {
  std::wstring name = wideFromBytes(dosName, bbsCodePage);
  if (name.size() < 2 || name[1] != L':' || !isAsciiLetter(name[0]))
    return name;
  std::wstring variable = L"QUORVEX_DRIVE_";
  variable += static_cast<wchar_t>(name[0] & ~0x20);
  std::wstring drive;
  if (!environmentVariable(variable.c_str(), &drive))
    return name;
  while (!drive.empty() && (drive.back() == L'\\' || drive.back() == L'/'))
    drive.pop_back();
  std::wstring rest = name.substr(2);
  if (rest.empty() || rest[0] != L'\\')
    drive += L'\\';
  return drive + rest;
}

// Only plain files hold records: a device, a directory, a link at a name
// that is not to be followed and a file marked read-only are refused.
int refuseUnusable(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  if (::GetFileType(file) != FILE_TYPE_DISK)
    return 5;
  if (!::GetFileInformationByHandle(file, info))
    return lastCode();
  if (info->dwFileAttributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
       FILE_ATTRIBUTE_REPARSE_POINT))
    return 5;
  return 0;
}

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.identity =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return stamp;
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.identity == b.identity &&
         a.length == b.length && a.modified == b.modified;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD chunkOf(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
}

std::wstring finalPathOf(HANDLE file) {
  DWORD size = ::GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  std::wstring path(size, L'\0');
  size = ::GetFinalPathNameByHandleW(file, path.data(), size, VOLUME_NAME_DOS);
  path.resize(size);
  return path;
}

// The target as it is now, and the name to move the new content onto: the
// file itself, or where a link at the name leads, so that the link stays.
int inspectTarget(const std::wstring& name, std::wstring* moveOnto,
                  BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, shareAll,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return lastCode();
  int code = ::GetFileInformationByHandle(file, info) ? 0 : lastCode();
  *moveOnto = name;
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (code == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *moveOnto = finalPathOf(file);
    if (moveOnto->empty())
      code = lastCode();
  }
  ::CloseHandle(file);
  return code;
}

void copySecurity(const std::wstring& from, const std::wstring& to,
                  SECURITY_INFORMATION parts) {
  DWORD size = 0;
  ::GetFileSecurityW(from.c_str(), parts, nullptr, 0, &size);
  if (size == 0)
    return;
  std::vector<std::uint64_t> descriptor(size / sizeof(std::uint64_t) + 1);
  if (::GetFileSecurityW(from.c_str(), parts, descriptor.data(), size, &size))
    ::SetFileSecurityW(to.c_str(), parts, descriptor.data());
}

// A moved file keeps its own attributes and access rights; the cleaned log
// takes the old one's instead, so the BBS can use it as before. Owner and
// group follow only where the run may set them; otherwise the new log
// belongs to whoever runs the cleaning.
void keepTargetMetadata(const std::wstring& replacement,
                        const std::wstring& target, DWORD targetAttributes) {
  constexpr DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD attributes = targetAttributes & kept;
  ::SetFileAttributesW(replacement.c_str(),
                       attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
  copySecurity(target, replacement, DACL_SECURITY_INFORMATION);
  copySecurity(target, replacement,
               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
}

int moveOver(const std::wstring& from, const std::wstring& to) {
  // Write-through: the move is on the disk when the call returns.
  if (::MoveFileExW(from.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return lastCode();
}

int copyContents(HANDLE from, HANDLE to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &got, nullptr))
      return lastCode();
    if (got == 0)
      return 0;
    DWORD put = 0;
    if (!::WriteFile(to, buffer.data(), got, &put, nullptr))
      return lastWriteCode();
    if (put < got)
      return 101;
  }
}

// A move cannot cross volumes: the replacement is copied into a file of its
// own beside the target, made durable, then moved over the target.
int copyBesideAndMove(const std::wstring& replacement,
                      const std::wstring& target, DWORD targetAttributes) {
  HANDLE from =
      ::CreateFileW(replacement.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE)
    return lastCode();
  std::wstring sibling;
  HANDLE to = INVALID_HANDLE_VALUE;
  for (int attempt = 0; to == INVALID_HANDLE_VALUE; ++attempt) {
    sibling = target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(attempt) + L".new";
    to = ::CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ::GetLastError();
    if (to == INVALID_HANDLE_VALUE &&
        (error != ERROR_FILE_EXISTS || attempt == 100)) {
      ::CloseHandle(from);
      return codeFromWindowsError(error);
    }
  }
  int code = copyContents(from, to);
  ::CloseHandle(from);
  if (code == 0 && !::FlushFileBuffers(to))
    code = lastWriteCode();
  if (!::CloseHandle(to) && code == 0)
    code = lastWriteCode();
  if (code == 0) {
    keepTargetMetadata(sibling, target, targetAttributes);
    code = moveOver(sibling, target);
  }
  if (code != 0)
    ::DeleteFileW(sibling.c_str());
  return code;
}

}  // namespace

void startProcess(int, char**) {
  // The sysop typed the tail at the console: its bytes are the console's
  // code page, the OEM one when the run has no console.
  UINT codePage = ::GetConsoleCP();
  if (codePage == 0)
    codePage = ::GetOEMCP();
  tail = bytesFromWide(commandTailOf(::GetCommandLineW()), codePage);
  if (tail.size() > 127)
    tail.resize(127);
}

std::string commandTail() {
  return tail;
}

bool environmentEntry(std::size_t index, std::string* entry) {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr)
    return false;
  const wchar_t* at = block;
  for (std::size_t i = 0; i < index && *at != L'\0'; ++i)
    at += std::wcslen(at) + 1;
  bool found = *at != L'\0';
  // In the BBS's code page: the one value the run asks for, SYSTEM, goes
  // into file names, which are decoded from that code page again.
  if (found)
    *entry = bytesFromWide(at, bbsCodePage);
  ::FreeEnvironmentStringsW(block);
  return found;
}

void exitProcess(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

bool consoleIsTerminal() {
  return isConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

int terminalWidth() {
  // The console wraps at the width of its buffer, which may be wider than
  // its window.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) &&
      info.dwSize.X > 0)
    return info.dwSize.X;
  return 80;
}

void writeConsole(const char* bytes, std::size_t size) {
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(console)) {
    writeAll(console, bytes, size);
    return;
  }
  // A console takes characters, not bytes; the glyphs come as UTF-8.
  std::wstring text = wideFromUtf8(std::string_view(bytes, size));
  const wchar_t* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 12));
    if (!::WriteConsoleW(console, next, chunk, &written, nullptr) ||
        written == 0)
      return;
    next += written;
    left -= written;
  }
}

void writeStandardOutput(const char* bytes, std::size_t size) {
  writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, size);
}

std::string_view lineModeLineEnd() {
  return "\r\n";
}

void suppressBreakEcho() {
  // The console echoes no ^C of its own. What the screen output asks of it
  // is set here instead, and put back by restoreTerminal: escape sequences
  // (the column kept after a line feed) and a wrap at the last column that
  // waits for the next character, as a terminal's does. Both come with
  // virtual terminal processing.
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (!::GetConsoleMode(console, &mode))
    return;
  savedModeConsole = console;
  savedConsoleMode = mode;
  ::SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                ENABLE_WRAP_AT_EOL_OUTPUT |
                                ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void restoreTerminal() {
  if (savedModeConsole != nullptr)
    ::SetConsoleMode(savedModeConsole, savedConsoleMode);
  savedModeConsole = nullptr;
}

void discardWaitingKeystrokes() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(input))
    ::FlushConsoleInputBuffer(input);
}

void installBreakHandlers(volatile std::sig_atomic_t* breakKey,
                          volatile std::sig_atomic_t* hostBreak) {
  breakKeyFlag = breakKey;
  hostBreakFlag = hostBreak;
  handlerInstalled = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void removeBreakHandlers() {
  // The flag pointers stay: a handler that Windows started a moment ago, on
  // a thread of its own, may still write through them.
  if (handlerInstalled)
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  handlerInstalled = false;
}

int openExisting(const std::string& dosName, FileHandle* file,
                 FileStamp* stamp) {
  // Write access, as DOS asks for it: a file marked read-only is refused
  // although nothing is written through this handle.
  HANDLE handle = ::CreateFileW(windowsName(dosName).c_str(),
                                GENERIC_READ | GENERIC_WRITE, shareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastCode();
  BY_HANDLE_FILE_INFORMATION info;
  if (int code = refuseUnusable(handle, &info)) {
    ::CloseHandle(handle);
    return code;
  }
  *stamp = stampOf(info);
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int createOrTruncate(const std::string& dosName, FileHandle* file) {
  // A link planted at the name is opened itself, never followed, and then
  // refused: the run must not create or empty a file that is not its own.
  // An existing file is cut only once it has passed the checks.
  HANDLE handle = ::CreateFileW(
      windowsName(dosName).c_str(), GENERIC_READ | GENERIC_WRITE, shareAll,
      nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastCode();
  BY_HANDLE_FILE_INFORMATION info;
  int code = refuseUnusable(handle, &info);
  if (code == 0 && !::SetEndOfFile(handle))
    code = lastCode();
  if (code != 0) {
    ::CloseHandle(handle);
    return code;
  }
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got) {
  *got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < size) {
    OVERLAPPED position = at(offset + *got);
    DWORD n = 0;
    if (!::ReadFile(handleOf(file), bytes + *got, chunkOf(size - *got), &n,
                    &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF)
        break;
      return lastCode();
    }
    if (n == 0)
      break;
    *got += n;
  }
  return 0;
}

int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored) {
  *stored = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*stored < size) {
    OVERLAPPED position = at(offset + *stored);
    DWORD n = 0;
    BOOL written = ::WriteFile(handleOf(file), bytes + *stored,
                               chunkOf(size - *stored), &n, &position);
    *stored += n;
    if (!written)
      return lastWriteCode();
    if (n == 0)
      return 101;
  }
  return 0;
}

int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied) {
  // Windows copies between open files only through the program.
  *copied = 0;
  return copyStartThroughProgram(from, to, length, copied);
}

void startWriteBack(FileHandle, std::uint64_t, std::uint64_t) {
  // Windows has no call that starts writing part of a file without waiting
  // for it; its cache's lazy writer does that on its own.
}

int syncFile(FileHandle file) {
  return ::FlushFileBuffers(handleOf(file)) ? 0 : lastWriteCode();
}

int closeFile(FileHandle file) {
  return ::CloseHandle(handleOf(file)) ? 0 : lastWriteCode();
}

int eraseFile(const std::string& dosName) {
  std::wstring name = windowsName(dosName);
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lastCode();
  // A link goes itself, however its file is marked.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return 5;
  return ::DeleteFileW(name.c_str()) ? 0 : lastCode();
}

int replaceFile(const std::string& replacementName,
                const std::string& targetName, const FileStamp& targetAsOpened,
                bool* replacementRemains) {
  *replacementRemains = true;
  std::wstring replacement = windowsName(replacementName);
  std::wstring target;
  BY_HANDLE_FILE_INFORMATION targetInfo;
  if (int code = inspectTarget(windowsName(targetName), &target, &targetInfo))
    return code;
  if (!sameStamp(stampOf(targetInfo), targetAsOpened))
    return 32;
  keepTargetMetadata(replacement, target, targetInfo.dwFileAttributes);
  int code = moveOver(replacement, target);
  if (code == 0) {
    *replacementRemains = false;
    return 0;
  }
  if (code != ERROR_NOT_SAME_DEVICE)
    return code;
  return copyBesideAndMove(replacement, target, targetInfo.dwFileAttributes);
}

int syncDirectoryOf(const std::string&) {
  // The move was written through, and Windows has no flush of a directory
  // for a program to call.
  return 0;
}

}  // namespace host

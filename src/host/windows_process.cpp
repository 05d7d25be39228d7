// The Windows process: its command tail and environment, its console and
// standard output, and the console's break events.
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cwchar>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/windows_text.h"

namespace host {
namespace {

std::string tail;

volatile std::sig_atomic_t* breakKeyFlag = nullptr;
volatile std::sig_atomic_t* hostBreakFlag = nullptr;
bool handlerInstalled = false;

HANDLE savedModeConsole = nullptr;
DWORD savedConsoleMode = 0;

// Every break event sets it, and nothing resets it: the run is stopping.
HANDLE stoppingEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      *breakKeyFlag = 1;
      ::SetEvent(stoppingEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      *hostBreakFlag = 1;
      ::SetEvent(stoppingEvent);
      // Windows ends the process as soon as this handler returns. Waiting
      // here lets the run finish its file operation and stop on its own;
      // the stop ends this thread with the process.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// A console takes characters, not bytes; the glyphs come as UTF-8.
void writeCharacters(HANDLE console, std::string_view utf8) {
  std::wstring text = wideFromBytes(utf8, CP_UTF8);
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

void moveCursorRight(HANDLE console, int columns) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(console, &info))
    return;
  int column =
      std::min<int>(info.dwCursorPosition.X + columns, info.dwSize.X - 1);
  ::SetConsoleCursorPosition(
      console, COORD{static_cast<SHORT>(column), info.dwCursorPosition.Y});
}

bool stopping() {
  return stoppingEvent != nullptr &&
         ::WaitForSingleObject(stoppingEvent, 0) == WAIT_OBJECT_0;
}

// Once a break came the run is stopping, and a reader that no longer reads
// a pipe must not hold the stop: a write to it then waits this long at most,
// a piece of the text at a time. A pipe that took nothing in that time is
// given up; what it was to show is lost, as console output may be.
constexpr DWORD stoppingWaitMilliseconds = 200;
constexpr std::size_t stoppingPiece = 512;

// A pipe is written by a thread of the stream's own, which the run can leave
// blocked when the stop must not wait: anonymous pipes have no write with a
// time limit. The thread writes the stream's own copy of the bytes, which
// stays while it may still read it.
struct OutputStream {
  DWORD standardHandle;
  bool givenUp = false;
  HANDLE writer = nullptr;
  HANDLE work = nullptr;  // set when `piece` is to be written to `pipe`
  HANDLE done = nullptr;  // set when it was, with `written` bytes
  HANDLE pipe = nullptr;
  std::string piece = {};
  DWORD written = 0;
};

OutputStream consoleStream{STD_ERROR_HANDLE};
OutputStream standardOutput{STD_OUTPUT_HANDLE};

DWORD WINAPI writePieces(void* argument) {
  auto* stream = static_cast<OutputStream*>(argument);
  while (::WaitForSingleObject(stream->work, INFINITE) == WAIT_OBJECT_0) {
    DWORD written = 0;
    BOOL succeeded = ::WriteFile(stream->pipe, stream->piece.data(),
                                 static_cast<DWORD>(stream->piece.size()),
                                 &written, nullptr);
    stream->written = succeeded ? written : 0;
    ::SetEvent(stream->done);
  }
  return 0;
}

bool writerStarted(OutputStream* stream) {
  if (stream->writer == nullptr) {
    stream->work = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stream->done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stream->work != nullptr && stream->done != nullptr)
      stream->writer =
          ::CreateThread(nullptr, 0, writePieces, stream, 0, nullptr);
  }
  return stream->writer != nullptr;
}

// Waits for the write as long as it takes until a break comes, and from
// then on a moment more; false when it is still blocked.
bool pipeWriteEnded(HANDLE done) {
  if (stoppingEvent != nullptr && !stopping()) {
    HANDLE ends[] = {done, stoppingEvent};
    if (::WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0)
      return true;
  }
  DWORD wait = stoppingEvent != nullptr ? stoppingWaitMilliseconds : INFINITE;
  return ::WaitForSingleObject(done, wait) == WAIT_OBJECT_0;
}

// How many bytes the pipe took, 0 when it failed or was given up.
DWORD writePieceToPipe(OutputStream* stream, HANDLE pipe, const char* bytes,
                       DWORD size) {
  stream->pipe = pipe;
  stream->piece.assign(bytes, size);
  ::SetEvent(stream->work);
  if (pipeWriteEnded(stream->done))
    return stream->written;
  ::CancelSynchronousIo(stream->writer);
  stream->givenUp = true;
  return 0;
}

DWORD writePiece(OutputStream* stream, HANDLE handle, const char* bytes,
                 std::size_t size) {
  std::size_t most = stopping() ? stoppingPiece : std::size_t{1} << 16;
  auto piece = static_cast<DWORD>(std::min(size, most));
  if (::GetFileType(handle) == FILE_TYPE_PIPE && writerStarted(stream))
    return writePieceToPipe(stream, handle, bytes, piece);
  DWORD written = 0;
  return ::WriteFile(handle, bytes, piece, &written, nullptr) ? written : 0;
}

// All the bytes, unless the stream fails or is given up: console output
// never fails the run.
void writeAllTo(OutputStream* stream, const char* bytes, std::size_t size) {
  HANDLE handle = ::GetStdHandle(stream->standardHandle);
  while (size > 0 && !stream->givenUp) {
    DWORD written = writePiece(stream, handle, bytes, size);
    if (written == 0)
      return;
    bytes += written;
    size -= written;
  }
}

bool isConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void startProcess(int, char**) {
  // The sysop typed the tail at the console: its bytes are the console's
  // code page, the OEM one when the run has no console.
  UINT codePage = ::GetConsoleCP();
  if (codePage == 0)
    codePage = ::GetOEMCP();
  tail = bytesFromWide(commandTailOf(::GetCommandLineW()), codePage);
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

// The Windows host keeps the run on one thread: a run asked for both logs
// at once cleans them one after the other.
bool startSecondThread(void (*)(void*), void*) {
  return false;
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

std::uint64_t monotonicMilliseconds() {
  return ::GetTickCount64();
}

void writeStandardOutput(const char* bytes, std::size_t size) {
  writeAllTo(&standardOutput, bytes, size);
}

std::string_view lineModeLineEnd() {
  return "\r\n";
}

// To a console as characters (the bytes are the glyphs in UTF-8), to
// anything else as the bytes themselves, as for standard output.
void writeConsole(const char* bytes, std::size_t size) {
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(console)) {
    writeAllTo(&consoleStream, bytes, size);
    return;
  }
  // The one escape sequence the screen's text holds is the console's own
  // move right after a return (a stored ESC comes as its glyph): a console
  // without escape sequences is given it as a move of its cursor.
  std::string_view text(bytes, size);
  while (!text.empty()) {
    std::size_t escape = text.find('\x1b');
    writeCharacters(console, text.substr(0, escape));
    if (escape == std::string_view::npos)
      return;
    std::size_t end = text.find('C', escape);
    std::string columns(text.substr(escape + 2, end - escape - 2));
    moveCursorRight(console, std::stoi(columns));
    text.remove_prefix(end + 1);
  }
}

void suppressBreakEcho() {
  // The console echoes no ^C of its own. What the screen output asks of it
  // is set here instead, and put back by restoreTerminal: bell,
  // backspace, return and line feed move the cursor, and nothing wraps on
  // its own, since the screen's text wraps itself at the last column. No
  // escape sequences: consoles before them, and Wine's, show them as text.
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (!::GetConsoleMode(console, &mode))
    return;
  savedModeConsole = console;
  savedConsoleMode = mode;
  DWORD screen = (mode | ENABLE_PROCESSED_OUTPUT) &
                 ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT |
                                     ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ::SetConsoleMode(console, screen);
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
  if (stoppingEvent == nullptr)
    stoppingEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  handlerInstalled = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void removeBreakHandlers() {
  // The flag pointers stay: a handler that Windows started a moment ago, on
  // a thread of its own, may still write through them.
  if (handlerInstalled)
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  handlerInstalled = false;
}

void preferLargePages(void*, std::size_t) {
  // Large pages on Windows need a privilege that a sysop's account does not
  // hold, and memory asked for with them from the start.
}

}  // namespace host

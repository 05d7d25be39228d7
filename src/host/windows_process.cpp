#include "host/windows_process.h"

#include <algorithm>
#include <string>

#include "host/windows_text.h"

namespace host {
namespace {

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

}  // namespace

bool isConsole(HANDLE handle) {
  DWORD mode;
  return ::GetConsoleMode(handle, &mode) != 0;
}

void writeAllTo(HANDLE handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
    if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0)
      return;  // console output never fails the run
    bytes += written;
    size -= written;
  }
}

void writeToConsole(const char* bytes, std::size_t size) {
  HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(console)) {
    writeAllTo(console, bytes, size);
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

void enableTerminalOutput() {
  // The console echoes no ^C of its own. What the screen output asks of it
  // is set here instead, and put back by putConsoleModeBack: escape sequences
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

void putConsoleModeBack() {
  if (savedModeConsole != nullptr)
    ::SetConsoleMode(savedModeConsole, savedConsoleMode);
  savedModeConsole = nullptr;
}

void discardConsoleInput() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(input))
    ::FlushConsoleInputBuffer(input);
}

void handleConsoleEvents(volatile std::sig_atomic_t* breakKey,
                         volatile std::sig_atomic_t* hostBreak) {
  breakKeyFlag = breakKey;
  hostBreakFlag = hostBreak;
  handlerInstalled = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void stopHandlingConsoleEvents() {
  // The flag pointers stay: a handler that Windows started a moment ago, on
  // a thread of its own, may still write through them.
  if (handlerInstalled)
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  handlerInstalled = false;
}

}  // namespace host

// The POSIX process: its arguments and environment, its standard streams,
// the break signals and the terminal settings the run changes.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "host/host.h"
#include "host/posix_release.h"

extern char** environ;

namespace host {
namespace {

struct {
  int count;
  char** words;
} arguments;

int terminalFd = -1;
// The quit signal's handler reads it, so it is set only once savedTerminal is.
volatile std::sig_atomic_t terminalSaved = 0;
struct termios savedTerminal;

volatile std::sig_atomic_t* breakKeyFlag = nullptr;
volatile std::sig_atomic_t* hostBreakFlag = nullptr;
struct sigaction savedInterrupt, savedTerminate, savedHangUp, savedQuit;

// Every break handler sets it, and nothing clears it: the run is stopping.
volatile std::sig_atomic_t breakSignalled = 0;

void onBreakKey(int) {
  breakSignalled = 1;
  *breakKeyFlag = 1;
}
void onHostBreak(int) {
  breakSignalled = 1;
  *hostBreakFlag = 1;
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  ::sigaction(signal, &action, nullptr);
}

// The quit signal ends the process as it always does (with a core dump where
// that is allowed), but only after the terminal has its own settings back.
void onQuit(int signal) {
  if (terminalSaved)
    ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
  setHandler(signal, SIG_DFL);
  ::raise(signal);
}

// A signal the run inherited as ignored (nohup, a job started with the break
// key ignored) stays ignored: whoever started the run meant it to go on.
// The handlers are installed without SA_RESTART (see untilDone).
void installUnlessIgnored(int signal, void (*handler)(int),
                          struct sigaction* saved) {
  if (::sigaction(signal, nullptr, saved) == 0 && saved->sa_handler != SIG_IGN)
    setHandler(signal, handler);
}

// Once a break was signalled the run is stopping, and a reader that no
// longer reads the console (a stalled pipe) must not hold the stop: a write
// then waits this long at most for room, and takes no more than a pipe
// accepts at once without blocking. A stream that took nothing in that time
// is given up; what it was to show is lost, as console output may be.
constexpr int stoppingWaitMilliseconds = 200;

struct OutputStream {
  int fd;
  bool givenUp = false;
};

OutputStream consoleStream{STDERR_FILENO};
OutputStream standardOutput{STDOUT_FILENO};

void writeAll(OutputStream* stream, const char* bytes, std::size_t size) {
  while (size > 0 && !stream->givenUp) {
    std::size_t chunk = size;
    if (breakSignalled) {
      struct pollfd room = {stream->fd, POLLOUT, 0};
      stream->givenUp = ::poll(&room, 1, stoppingWaitMilliseconds) != 1;
      if (stream->givenUp)
        return;
      chunk = std::min<std::size_t>(size, PIPE_BUF);
    }
    ssize_t written = ::write(stream->fd, bytes, chunk);
    if (written < 0 && errno == EINTR)
      continue;  // a break: the rest may only wait as long as the stop may
    if (written <= 0)
      return;  // console output never fails the run
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A data file opened while a standard descriptor is closed would take its
// number, and the console's text or the failure report would then be
// written into it. Each closed one gets /dev/null instead, lowest first, so
// that the descriptor open returns is the one that was closed; false when
// that cannot be done.
bool openNullOntoClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    int null;
    do {
      null = ::open("/dev/null", O_RDWR);
    } while (null < 0 && errno == EINTR);
    if (null != fd)
      return false;
  }
  return true;
}

}  // namespace

void startProcess(int argc, char** argv) {
  // Before anything could open a file. Without /dev/null a data file could
  // become a standard descriptor: the run does not start.
  if (!openNullOntoClosedStandardDescriptors())
    ::_exit(162);
  // A closed pipe and a file-size limit come back as failed writes, which
  // the run answers, instead of killing it in the middle of a pass.
  setHandler(SIGPIPE, SIG_IGN);
  setHandler(SIGXFSZ, SIG_IGN);
  arguments = {argc, argv};
}

// The tail is joined when asked for, where the run takes a lack of memory
// for it.
std::string commandTail() {
  std::string tail;
  for (int i = 1; i < arguments.count; ++i) {
    if (i > 1)
      tail += ' ';
    tail += arguments.words[i];
  }
  return tail;
}

bool environmentEntry(std::size_t index, std::string* entry) {
  if (environ[index] == nullptr)
    return false;
  *entry = environ[index];
  return true;
}

void exitProcess(int status) {
  finishReleases();
  ::_exit(status);
}

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* context;
};

// A run starts one second thread at most.
ThreadStart secondThreadStart;

void* runSecondThread(void* start) {
  auto* thread = static_cast<ThreadStart*>(start);
  thread->body(thread->context);
  return nullptr;
}

}  // namespace

// The thread starts with every signal that may be sent to the process
// blocked, so that the kernel hands each to the main thread; a fault the
// thread itself causes is still its own.
bool startSecondThread(void (*body)(void*), void* context) {
  sigset_t blocked, before;
  ::sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    ::sigdelset(&blocked, fault);
  ::pthread_sigmask(SIG_SETMASK, &blocked, &before);
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = ::pthread_attr_init(&attributes) == 0;
  if (started) {
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    secondThreadStart = {body, context};
    started = ::pthread_create(&thread, &attributes, runSecondThread,
                               &secondThreadStart) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

bool consoleIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

int terminalWidth() {
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

void writeConsole(const char* bytes, std::size_t size) {
  writeAll(&consoleStream, bytes, size);
}

std::uint64_t monotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void writeStandardOutput(const char* bytes, std::size_t size) {
  writeAll(&standardOutput, bytes, size);
}

std::string_view lineModeLineEnd() {
  return "\n";
}

void suppressBreakEcho() {
  terminalFd = ::isatty(STDIN_FILENO)    ? STDIN_FILENO
               : ::isatty(STDERR_FILENO) ? STDERR_FILENO
                                         : -1;
  if (terminalFd < 0 || ::tcgetattr(terminalFd, &savedTerminal) != 0)
    return;
  terminalSaved = 1;
  struct termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  ::tcsetattr(terminalFd, TCSANOW, &quiet);
}

void restoreTerminal() {
  if (terminalSaved)
    ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
  terminalSaved = 0;
}

void discardWaitingKeystrokes() {
  if (terminalFd >= 0)
    ::tcflush(terminalFd, TCIFLUSH);
}

void installBreakHandlers(volatile std::sig_atomic_t* breakKey,
                          volatile std::sig_atomic_t* hostBreak) {
  breakKeyFlag = breakKey;
  hostBreakFlag = hostBreak;
  installUnlessIgnored(SIGINT, onBreakKey, &savedInterrupt);
  installUnlessIgnored(SIGTERM, onHostBreak, &savedTerminate);
  installUnlessIgnored(SIGHUP, onHostBreak, &savedHangUp);
  installUnlessIgnored(SIGQUIT, onQuit, &savedQuit);
}

void removeBreakHandlers() {
  if (breakKeyFlag == nullptr)
    return;
  ::sigaction(SIGINT, &savedInterrupt, nullptr);
  ::sigaction(SIGTERM, &savedTerminate, nullptr);
  ::sigaction(SIGHUP, &savedHangUp, nullptr);
  ::sigaction(SIGQUIT, &savedQuit, nullptr);
  breakKeyFlag = nullptr;
}

void preferLargePages(void* start, std::size_t bytes) {
  // Only the whole large pages inside the block: the pages at its edges may
  // hold other memory.
  constexpr std::uintptr_t largePage = 2u << 20;
  auto first = reinterpret_cast<std::uintptr_t>(start);
  std::uintptr_t end = (first + bytes) / largePage * largePage;
  first = (first + largePage - 1) / largePage * largePage;
  if (end > first)
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace host

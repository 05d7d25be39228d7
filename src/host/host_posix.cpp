// The POSIX host: Linux and the other Unix-like systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/copy_through_program.h"
#include "host/host.h"
#include "host/posix_attributes.h"
#include "host/posix_errors.h"
#include "host/posix_release.h"

extern char** environ;

namespace host {
namespace {

std::string tail;

int terminalFd = -1;
// Read by the quit signal's handler, so set only once savedTerminal is.
volatile std::sig_atomic_t terminalSaved = 0;
struct termios savedTerminal;

volatile std::sig_atomic_t* breakKeyFlag = nullptr;
volatile std::sig_atomic_t* hostBreakFlag = nullptr;
struct sigaction savedInterrupt, savedTerminate, savedHangUp, savedQuit;

// Set by every break handler, and never cleared: the run is stopping.
volatile std::sig_atomic_t breakSignalled = 0;

void onBreakKey(int) {
  breakSignalled = 1;
  *breakKeyFlag = 1;
}
void onHostBreak(int) {
  breakSignalled = 1;
  *hostBreakFlag = 1;
}

// The quit signal ends the process as it always does (with a core dump where
// that is allowed), but only after the terminal has its own settings back.
void onQuit(int signal) {
  if (terminalSaved)
    ::tcsetattr(terminalFd, TCSANOW, &savedTerminal);
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  sigemptyset(&byDefault.sa_mask);
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

// A signal the run inherited as ignored (nohup, a job started with the break
// key ignored) stays ignored: whoever started the run meant it to go on.
// The handlers are installed without SA_RESTART, so that a console write
// blocked on a reader that stopped reading returns when a break comes; the
// file calls here retry a read or a write that a signal interrupts.
void installUnlessIgnored(int signal, void (*handler)(int),
                          struct sigaction* saved) {
  if (::sigaction(signal, nullptr, saved) != 0 || saved->sa_handler == SIG_IGN)
    return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  ::sigaction(signal, &action, nullptr);
}

void ignoreSignal(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  ::sigaction(signal, &action, nullptr);
}

// A data file opened while a standard descriptor is closed would take its
// number, and the console's text or the failure report would then be
// written into it. Each closed one gets /dev/null instead, lowest first, so
// that the descriptor open returns is the one that was closed.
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

bool roomWhileStopping(int fd) {
  struct pollfd room = {fd, POLLOUT, 0};
  return ::poll(&room, 1, stoppingWaitMilliseconds) == 1;
}

void writeAll(OutputStream* stream, const char* bytes, std::size_t size) {
  while (size > 0 && !stream->givenUp) {
    std::size_t chunk = size;
    if (breakSignalled) {
      stream->givenUp = !roomWhileStopping(stream->fd);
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

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

bool equalIgnoringAsciiCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i]))
      return false;
  }
  return a[i] == '\0' && i == b.size();
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty())
    return name;
  if (directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

// The entry of `directory` that equals `name` when letters are taken without
// regard to case; the smallest in byte order when several do. Empty when none.
// A directory that is missing or may not be listed holds no match, and the
// name as built then gets the file system's own answer; any other failure to
// read it (too many open files, an input/output error) leaves its errno in
// *error, so that it is not taken for a missing file.
std::string caseInsensitiveEntry(const std::string& directory,
                                 const std::string& name, int* error) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
      *error = errno;
    return {};
  }
  std::string best;
  bool found = false;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      *error = errno;
      break;
    }
    if (equalIgnoringAsciiCase(entry->d_name, name) &&
        (!found || std::strcmp(entry->d_name, best.c_str()) < 0)) {
      best = entry->d_name;
      found = true;
    }
  }
  ::closedir(dir);
  return best;
}

// Each component is taken as it stands when it exists, otherwise as the one
// entry of its directory that matches it without regard to case; a component
// that matches nothing stays as built, so a file to be created gets that name.
int matchComponents(const std::string& path, std::string* matched) {
  std::string resolved = (!path.empty() && path[0] == '/') ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty())
      continue;
    std::string exact = joinPath(resolved, component);
    struct stat info;
    if (component == "." || component == ".." ||
        ::lstat(exact.c_str(), &info) == 0) {
      resolved = exact;
      continue;
    }
    int error = 0;
    std::string match = caseInsensitiveEntry(resolved, component, &error);
    if (error != 0)
      return codeFromErrno(error);
    resolved = joinPath(resolved, match.empty() ? component : match);
  }
  *matched = resolved;
  return 0;
}

// Turns a DOS name into a host path: '\' separates, a drive letter X: maps to
// $QUORVEX_DRIVE_X, a leading separator starts at the root.
int resolveDosName(const std::string& dosName, std::string* path) {
  std::string rest = dosName;
  std::string drive;
  if (rest.size() >= 2 && rest[1] == ':' && isAsciiLetter(rest[0])) {
    std::string variable = "QUORVEX_DRIVE_";
    variable += asciiUpper(rest[0]);
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0')
      return 3;
    drive = mapped;
    rest.erase(0, 2);
  }
  for (char& c : rest) {
    if (c == '\\')
      c = '/';
  }
  if (!drive.empty())
    rest = drive + "/" + rest;
  if (rest.empty())
    return 2;
  return matchComponents(rest, path);
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// ENOENT names the file itself when its directory exists, a directory of the
// name otherwise.
int missingCode(const std::string& path) {
  struct stat info;
  if (::stat(parentOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return 2;
  return 3;
}

int openFailureCode(int error, const std::string& path) {
  return error == ENOENT ? missingCode(path) : codeFromErrno(error);
}

bool markedReadOnly(const struct stat& info) {
  return (info.st_mode & 0222) == 0;
}

int openFd(const std::string& path, int flags, int* fd) {
  do {
    *fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

// Only plain files hold records; a directory or a device at the name is
// refused, and so is a file marked read-only, whoever runs the program.
int refuseUnusable(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0)
    return codeFromErrno(errno);
  if (!S_ISREG(info.st_mode) || markedReadOnly(info))
    return 5;
  return 0;
}

FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.identity = static_cast<std::uint64_t>(info.st_ino);
  stamp.length = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                   info.st_mtim.tv_nsec;
  stamp.links = static_cast<std::uint64_t>(info.st_nlink);
  stamp.readOnly = markedReadOnly(info);
  return stamp;
}

// The break handlers do not restart calls, so that a console write stuck on
// a full pipe gives way; every call on a file is made again instead, so that
// a break never becomes a failure of the file operation in progress.
template <typename Call>
int untilDone(Call call) {
  int result;
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  return result;
}

int fdOf(FileHandle file) {
  return static_cast<int>(file.value);
}

std::string realPathOf(const std::string& path, int* code) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) {
    *code = openFailureCode(errno, path);
    return {};
  }
  *code = 0;
  return buffer;
}

}  // namespace

void startProcess(int argc, char** argv) {
  // Before anything could open a file. Without /dev/null a data file could
  // become a standard descriptor: the run does not start.
  if (!openNullOntoClosedStandardDescriptors())
    ::_exit(162);
  // A closed pipe and a file-size limit come back as failed writes, which
  // the run answers, instead of killing it in the middle of a pass.
  ignoreSignal(SIGPIPE);
  ignoreSignal(SIGXFSZ);
  tail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > 127)
    tail.resize(127);
}

std::string commandTail() {
  return tail;
}

bool environmentEntry(std::size_t index, std::string* entry) {
  for (std::size_t i = 0; i < index; ++i) {
    if (environ[i] == nullptr)
      return false;
  }
  if (environ[index] == nullptr)
    return false;
  *entry = environ[index];
  return true;
}

void exitProcess(int status) {
  finishReleases();
  ::_exit(status);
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

int openExisting(const std::string& dosName, FileHandle* file,
                 FileStamp* stamp) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int fd;
  if (int error = openFd(path, O_RDWR, &fd))
    return openFailureCode(error, path);
  struct stat info;
  int code = refuseUnusable(fd);
  if (code == 0 && ::fstat(fd, &info) != 0)
    code = codeFromErrno(errno);
  if (code != 0) {
    ::close(fd);
    return code;
  }
  *stamp = stampOf(info);
  file->value = fd;
  return 0;
}

int openToInspect(const std::string& dosName, FileHandle* file) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int fd;
  if (int error = openFd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, &fd))
    return error == ELOOP ? 5 : openFailureCode(error, path);
  struct stat info;
  int code = ::fstat(fd, &info) != 0 ? codeFromErrno(errno)
             : S_ISREG(info.st_mode) ? 0
                                     : 5;
  if (code != 0) {
    ::close(fd);
    return code;
  }
  file->value = fd;
  return 0;
}

int createExclusive(const std::string& dosName, FileHandle* file) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == EEXIST ? 80 : openFailureCode(errno, path);
  // The umask may have taken the owner's own access away.
  struct stat info;
  int code = ::fstat(fd, &info) != 0 ? codeFromErrno(errno) : 0;
  if (code == 0 && (info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    code = codeFromErrno(errno);
  if (code != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return code;
  }
  file->value = fd;
  return 0;
}

int inspectName(const std::string& dosName, NameKind* kind, FileStamp* stamp) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  *kind = S_ISREG(info.st_mode)   ? NameKind::plainFile
          : S_ISLNK(info.st_mode) ? NameKind::link
                                  : NameKind::other;
  *stamp = stampOf(info);
  return 0;
}

int stampOfName(const std::string& dosName, FileStamp* stamp) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  *stamp = stampOf(info);
  return 0;
}

int stampOfFile(FileHandle file, FileStamp* stamp) {
  struct stat info;
  if (::fstat(fdOf(file), &info) != 0)
    return codeFromErrno(errno);
  *stamp = stampOf(info);
  return 0;
}

int finalNameOf(const std::string& dosName, std::string* finalName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int code;
  *finalName = realPathOf(path, &code);
  return code;
}

int lockFile(FileHandle file, FileHandle* lock) {
  int fd = ::fcntl(fdOf(file), F_DUPFD_CLOEXEC, 3);
  if (fd < 0)
    return codeFromErrno(errno);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? 32 : codeFromErrno(error);
  }
  lock->value = fd;
  return 0;
}

void releaseLock(FileHandle* lock) {
  if (lock->value >= 0)
    ::close(fdOf(*lock));
  lock->value = -1;
}

int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got) {
  *got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < size) {
    ssize_t n = ::pread(fdOf(file), bytes + *got, size - *got,
                        static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return codeFromErrno(errno);
    if (n == 0)
      break;
    *got += static_cast<std::size_t>(n);
  }
  return 0;
}

int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored) {
  *stored = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  bool retried = false;
  while (*stored < size) {
    ssize_t n = ::pwrite(fdOf(file), bytes + *stored, size - *stored,
                         static_cast<off_t>(offset + *stored));
    if (n < 0 && errno == EINTR)
      continue;
    // The space of a log replaced a moment ago may still be on its way back.
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT) && !retried &&
        releasePending()) {
      finishReleases();
      retried = true;
      continue;
    }
    if (n < 0)
      return writeCodeFromErrno(errno);
    if (n == 0)
      return 101;
    *stored += static_cast<std::size_t>(n);
  }
  return 0;
}

int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied) {
  *copied = 0;
  while (*copied < length) {
    off_t in = static_cast<off_t>(*copied);
    off_t out = in;
    ssize_t n =
        ::copy_file_range(fdOf(from), &in, fdOf(to), &out, length - *copied, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                  errno == EOPNOTSUPP))
      break;  // no copy within the system here: through the program below
    if (n < 0)
      return writeCodeFromErrno(errno);
    if (n == 0)
      return 0;  // the source is shorter than it was
    *copied += static_cast<std::uint64_t>(n);
  }
  return copyStartThroughProgram(from, to, length, copied);
}

void startWriteBack(FileHandle file, std::uint64_t offset,
                    std::uint64_t length) {
  ::sync_file_range(fdOf(file), static_cast<off_t>(offset),
                    static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int syncFile(FileHandle file) {
  return untilDone([&] { return ::fsync(fdOf(file)); }) == 0
             ? 0
             : writeCodeFromErrno(errno);
}

int closeFile(FileHandle file) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  return ::close(fdOf(file)) == 0 ? 0 : writeCodeFromErrno(errno);
}

int eraseFile(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && markedReadOnly(info)))
    return 5;
  return untilDone([&] { return ::unlink(path.c_str()); }) == 0
             ? 0
             : openFailureCode(errno, path);
}

int removeName(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0)
    return openFailureCode(errno, path);
  if (S_ISDIR(info.st_mode))
    return 5;
  return untilDone([&] { return ::unlink(path.c_str()); }) == 0
             ? 0
             : openFailureCode(errno, path);
}

int copyAttributes(FileHandle from, FileHandle to) {
  struct stat source, target;
  if (::fstat(fdOf(from), &source) != 0 || ::fstat(fdOf(to), &target) != 0)
    return codeFromErrno(errno);
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      untilDone([&] {
        return ::fchown(fdOf(to), source.st_uid, source.st_gid);
      }) != 0)
    return codeFromErrno(errno);
  if (untilDone([&] { return ::fchmod(fdOf(to), source.st_mode & 07777); }) !=
      0)
    return codeFromErrno(errno);
  return copyExtendedAttributes(fdOf(from), fdOf(to));
}

int renameOver(const std::string& fromName, const std::string& toName) {
  std::string from, to;
  if (int code = resolveDosName(fromName, &from))
    return code;
  if (int code = resolveDosName(toName, &to))
    return code;
  // Kept open across the rename, the old file is freed by its close, which
  // then need not hold the run up. Without it, the rename frees it itself.
  int old;
  if (openFd(to, O_RDONLY | O_NONBLOCK, &old) != 0)
    old = -1;
  if (untilDone([&] { return ::rename(from.c_str(), to.c_str()); }) == 0) {
    if (old >= 0)
      releaseInBackground(old);
    return 0;
  }
  int error = errno;
  if (old >= 0)
    ::close(old);
  return error == EXDEV ? 17 : openFailureCode(error, from);
}

int linkName(const std::string& existingName, const std::string& newName) {
  std::string existing, name;
  if (int code = resolveDosName(existingName, &existing))
    return code;
  if (int code = resolveDosName(newName, &name))
    return code;
  if (untilDone([&] { return ::link(existing.c_str(), name.c_str()); }) == 0)
    return 0;
  return errno == EEXIST ? 80 : openFailureCode(errno, name);
}

int checkMayCreate(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  std::string directory = parentOf(path);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return 0;
  return openFailureCode(errno, path);
}

int checkMayRemove(const std::string& dosName) {
  if (int code = checkMayCreate(dosName))
    return code;
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  struct stat file, directory;
  if (::lstat(path.c_str(), &file) != 0 ||
      ::stat(parentOf(path).c_str(), &directory) != 0)
    return openFailureCode(errno, path);
  uid_t user = ::geteuid();
  bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return sticky && user != 0 && file.st_uid != user && directory.st_uid != user
             ? 5
             : 0;
}

int checkMayCopyAttributes(FileHandle file) {
  struct stat info;
  if (::fstat(fdOf(file), &info) != 0)
    return codeFromErrno(errno);
  if (::geteuid() == 0)
    return 0;
  if (info.st_uid != ::geteuid())
    return 5;
  if (info.st_gid == ::getegid())
    return 0;
  std::vector<gid_t> groups(
      static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == info.st_gid)
      return 0;
  }
  return 5;
}

int syncDirectoryOf(const std::string& dosName) {
  std::string path;
  if (int code = resolveDosName(dosName, &path))
    return code;
  int code;
  std::string real = realPathOf(path, &code);
  if (code != 0)
    return code;
  int fd;
  if (int error = openFd(parentOf(real), O_RDONLY | O_DIRECTORY, &fd))
    return codeFromErrno(error);
  code = untilDone([&] { return ::fsync(fd); }) == 0
             ? 0
             : writeCodeFromErrno(errno);
  ::close(fd);
  return code;
}

}  // namespace host

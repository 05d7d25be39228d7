#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "capture.h"
#include "exec_words.h"

namespace fs = std::filesystem;

namespace {

// Counted from the call of wait(), not from the fork. A run that hangs is then killed and shows
// status -1 and signal SIGKILL.
constexpr auto runDeadline = std::chrono::seconds(300);

// mkstemp creates the file and writes the final name over the X's. The child opens its report and
// console files without O_CREAT, so they must exist by then; removing them is the caller's part.
std::string scratchFileName(const char* stem) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  ::close(fd);
  return pattern;
}

// Arguments split at the commas that stand outside quotes, braces, brackets
// and the tracer's <path> decorations.
std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  // Counts the open brackets of all four kinds together: "3</a,b>, {x, y}, 5" gives three parts,
  // as the commas in the path and in the braces stand at depth 1.
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      current += c;
      // An escaped character is taken along with its backslash, so that \" does not end the
      // string.
      if (c == '\\' && i + 1 < text.size())
        current += text[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '{' || c == '[' || c == '<' || c == '(')
      ++depth;
    else if (c == '}' || c == ']' || c == '>' || c == ')')
      --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
      // The blank after the comma is dropped: decoratedPath() accepts a descriptor only when its
      // digits begin the text.
      if (i + 1 < text.size() && text[i + 1] == ' ')
        ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty())
    parts.push_back(current);
  return parts;
}

std::string unquoted(const std::string& text) {
  if (text.size() < 2 || text.front() != '"')
    return text;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // The bound keeps a backslash just before the closing quote from taking that quote as its
    // character.
    if (text[i] == '\\' && i + 2 < text.size())
      ++i;
    out += text[i];
  }
  return out;
}

// Takes the thread's number off the front of a line of the tracer.
long takeTracee(std::string* line) {
  // "1234  close(3)" returns 1234 and leaves "close(3)". A line without a leading number and blank
  // is left as it is and gives 0.
  std::size_t start = 0;
  while (start < line->size() &&
         std::isdigit(static_cast<unsigned char>((*line)[start])))
    ++start;
  if (start == 0 || start == line->size() || (*line)[start] != ' ')
    return 0;
  long tracee = std::strtol(line->c_str(), nullptr, 10);
  while (start < line->size() && (*line)[start] == ' ')
    ++start;  // the number is padded
  line->erase(0, start);
  return tracee;
}

// Where two threads' calls overlap, the tracer splits one into a line that
// ends "<unfinished ...>" and a later "<... name resumed>" line: the two are
// joined again into one call, in the place where it ended.
bool joinedLine(std::string* line, long tracee,
                std::map<long, std::string>* unfinished) {
  // "close(3</a> <unfinished ...>" is stored without its ending; "<... close resumed>) = 0" later
  // completes it to "close(3</a>) = 0". One entry per thread is enough, as a thread is in one
  // system call at a time.
  const std::string pending = " <unfinished ...>";
  if (line->size() >= pending.size() &&
      line->compare(line->size() - pending.size(), pending.size(), pending) ==
          0) {
    (*unfinished)[tracee] = line->substr(0, line->size() - pending.size());
    return false;
  }
  if (line->compare(0, 5, "<... ") == 0) {
    std::size_t resumed = line->find(" resumed>");
    if (resumed == std::string::npos)
      return false;
    *line = (*unfinished)[tracee] + line->substr(resumed + 9);
    unfinished->erase(tracee);
  }
  return true;
}

bool parseLine(std::string line, TracedCall* call) {
  // The tracer pads short calls with blanks before " = ".
  std::size_t open = line.find('(');
  // The last " = " is the one before the result; a quoted argument may hold another.
  std::size_t equals = line.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos ||
      line.compare(0, 3, "+++") == 0 || line.compare(0, 3, "---") == 0)
    return false;
  std::size_t close = line.find_last_not_of(' ', equals);
  if (close == std::string::npos || line[close] != ')' || close < open)
    return false;
  call->name = line.substr(0, open);
  call->arguments = splitArguments(line.substr(open + 1, close - open - 1));
  std::string result = line.substr(equals + 3);
  // strtol stops at the first character that is no digit: "3</a/b>" gives 3, and a hexadecimal
  // address gives 0.
  call->result = std::strtol(result.c_str(), nullptr, 10);
  // "-1 EIO (Input/output error)" gives the error "EIO".
  if (call->result < 0) {
    std::istringstream words(result);
    std::string value;
    words >> value >> call->error;
  }
  std::size_t space = result.find(' ');
  call->openedPath = decoratedPath(result.substr(0, space));
  // mmap names its descriptor fifth.
  std::size_t fdArgument = call->name == "mmap" ? 4 : 0;
  if (call->arguments.size() > fdArgument)
    call->fdPath = decoratedPath(call->arguments[fdArgument]);
  return true;
}

}  // namespace

bool bothLogsAtOnce() {
  const char* chosen = std::getenv("QUORVEX_TEST_PARALLEL");
  return chosen != nullptr && std::string(chosen) == "1";
}

std::string decoratedPath(const std::string& text) {
  std::size_t open = text.find('<');
  if (open == std::string::npos || open == 0 || text.back() != '>')
    return {};
  // Only a plain number may stand before the path, so "AT_FDCWD</work>" gives "" and an openat
  // relative to the working directory has no fdPath.
  for (std::size_t i = 0; i < open; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      return {};
  }
  return text.substr(open + 1, text.size() - open - 2);
}

Running::Running(const Launch& launch) {
  reportPath_ = scratchFileName("quorvex-report");
  consolePath_ = scratchFileName("quorvex-console");
  int pipeEnds[2] = {-1, -1};
  std::string terminalName;
  if (launch.console == ConsoleTo::pipe) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
      std::abort();
    if (launch.pipeCapacity > 0)
      ::fcntl(pipeEnds[1], F_SETPIPE_SZ, launch.pipeCapacity);
    console_ = pipeEnds[0];
  } else if (launch.console == ConsoleTo::terminal) {
    console_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console_ < 0 || ::grantpt(console_) != 0 || ::unlockpt(console_) != 0)
      std::abort();
    struct winsize size = {};
    size.ws_col = 80;
    size.ws_row = 25;
    ::ioctl(console_, TIOCSWINSZ, &size);
    terminalName = ::ptsname(console_);
  }

  std::vector<std::string> command = launch.prefix;
  command.push_back(QUORVEX_BINARY);
  if (bothLogsAtOnce())
    command.push_back("--parallel");
  command.insert(command.end(), launch.arguments.begin(),
                 launch.arguments.end());
  std::vector<char*> argv = execWords(command);
  std::vector<char*> envp = execWords(launch.environment);

  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(launch.directory.c_str()) != 0)
      ::_exit(120);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(reportPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = -1;
    if (launch.console == ConsoleTo::pipe) {
      err = pipeEnds[1];
    } else if (launch.console == ConsoleTo::terminal) {
      ::setsid();
      err = ::open(terminalName.c_str(), O_RDWR);
      struct termios settings;
      ::tcgetattr(err, &settings);
      // The bytes as the program wrote them, without the line discipline's
      // own carriage returns.
      settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(err, TCSANOW, &settings);
    } else {
      err = ::open(consolePath_.c_str(), O_WRONLY | O_TRUNC);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (launch.fileSizeLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(launch.fileSizeLimit),
                             static_cast<rlim_t>(launch.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // As an ordinary shell leaves it: the signal would end the run.
      ::signal(SIGXFSZ, SIG_DFL);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  if (pipeEnds[1] >= 0)
    ::close(pipeEnds[1]);
}

Running::~Running() {
  if (!waited_)
    wait();
}

void Running::closeConsole() {
  if (console_ >= 0)
    ::close(console_);
  // Tells wait() that there is nothing to drain, and keeps the descriptor from being closed twice.
  console_ = -1;
}

bool Running::readConsoleUntil(const std::string& text) {
  // The search covers all that was read before, so a text that has already appeared returns true
  // without a read.
  while (consoleSoFar_.find(text) == std::string::npos) {
    char c;
    ssize_t got = ::read(console_, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    consoleSoFar_ += c;
  }
  return true;
}

Outcome Running::wait() {
  // To be called once: the child is reaped and the scratch files are removed here. The flag keeps
  // the destructor from doing it again.
  waited_ = true;
  auto deadline = std::chrono::steady_clock::now() + runDeadline;
  int status = 0;
  bool killed = false;
  // Drained before the child is waited for: a program that fills the pipe would block in its write
  // and not end.
  if (console_ >= 0) {
    char buffer[4096];
    for (;;) {
      struct pollfd ready = {console_, POLLIN, 0};
      // The timeout of 100 ms lets the deadline be checked while the console is silent.
      int n = ::poll(&ready, 1, 100);
      if (n > 0) {
        ssize_t got = ::read(console_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
          continue;
        if (got <= 0)
          break;  // the end of a pipe, or EIO once a terminal is closed
        consoleSoFar_.append(buffer, static_cast<std::size_t>(got));
      }
      if (std::chrono::steady_clock::now() > deadline && !killed) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
    }
    ::close(console_);
    console_ = -1;
  }
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.report = readFile(reportPath_);
  // One of the two is empty: the scratch file gets bytes only with ConsoleTo::file, and
  // consoleSoFar_ only with a pipe or a terminal.
  outcome.console = consoleSoFar_ + readFile(consolePath_);
  ::unlink(reportPath_.c_str());
  ::unlink(consolePath_.c_str());
  return outcome;
}

Outcome run(const Launch& launch) {
  return Running(launch).wait();
}

bool TracedCall::opensForWriting() const {
  if (!isOpen() || arguments.size() < 3)
    return false;
  // The flags stand third in openat(directory, path, flags). O_CREAT counts even with O_RDONLY,
  // since it can make a file.
  const std::string& flags = arguments[2];
  return flags.find("O_WRONLY") != std::string::npos ||
         flags.find("O_RDWR") != std::string::npos ||
         flags.find("O_CREAT") != std::string::npos ||
         flags.find("O_TRUNC") != std::string::npos;
}

bool TracedCall::isDirectoryLookup() const {
  // opendir in the C library passes both flags; an open with O_DIRECTORY alone is not counted as a
  // listing.
  return isOpen() && arguments.size() >= 3 &&
         arguments[2].find("O_DIRECTORY") != std::string::npos &&
         arguments[2].find("O_NONBLOCK") != std::string::npos;
}

std::string TracedCall::namedPath(std::size_t nth,
                                  const std::string& directory) const {
  bool withinDirectory = name.ends_with("at") || name.ends_with("at2");
  std::size_t index = withinDirectory ? 2 * nth + 1 : nth;
  if (index >= arguments.size())
    return {};
  std::string base = directory;
  if (withinDirectory) {
    // "3</dir>", or the working directory as "AT_FDCWD</dir>".
    const std::string& descriptor = arguments[index - 1];
    std::size_t open = descriptor.find('<');
    if (open != std::string::npos && descriptor.back() == '>')
      base = descriptor.substr(open + 1, descriptor.size() - open - 2);
  }
  std::string path = unquoted(arguments[index]);
  if (path.empty() || path == ".")
    return base;
  if (path[0] != '/')
    path = (base == "/" ? "" : base) + "/" + path;
  return path;
}

std::vector<TracedCall> traceRun(const Launch& launch, const std::string& calls,
                                 Outcome* outcome) {
  std::string traceFile = scratchFileName("quorvex-trace");
  Launch traced = launch;
  // Replaces a prefix the launch already had. "-s 4" shortens the data shown, but strace still
  // prints file names whole.
  traced.prefix = {straceBinary(), "-f", "-qq",           "-y", "-s", "4", "-o",
                   traceFile,      "-e", "trace=" + calls};
  Outcome result = run(traced);
  if (outcome != nullptr)
    *outcome = result;
  std::istringstream lines(readFile(traceFile));
  ::unlink(traceFile.c_str());
  std::vector<TracedCall> trace;
  std::string line;
  // Counted by thread and name, as the tracer counts for "when=", so that an ordinal from here can
  // be given to injectPrefix().
  std::map<std::pair<long, std::string>, int> counts;
  std::map<long, std::string> unfinished;
  long mainThread = -1;
  while (std::getline(lines, line)) {
    TracedCall call;
    call.tracee = takeTracee(&line);
    if (!joinedLine(&line, call.tracee, &unfinished) || !parseLine(line, &call))
      continue;
    // The thread of the first parsed call is taken as the main one.
    if (mainThread == -1)
      mainThread = call.tracee;
    call.fromMainThread = call.tracee == mainThread;
    call.ordinal = ++counts[{call.tracee, call.name}];
    trace.push_back(call);
  }
  return trace;
}

std::vector<std::string> injectPrefix(const std::string& name,
                                      const std::string& when,
                                      const std::string& action) {
  // The tracer writes to standard error by default, which would mix its record into the console
  // under test.
  std::vector<std::string> prefix = {straceBinary(), "-f", "-qq", "-o",
                                     "/dev/null"};
  // With the seccomp filter only the chosen calls stop the program, which
  // keeps a sweep of hundreds of runs fast; a signal cannot be injected at
  // such a stop, though.
  if (action.compare(0, 6, "error=") == 0)
    prefix.push_back("--seccomp-bpf");
  // For "fsync", "1" and "error=EIO" this gives "-e trace=fsync -e inject=fsync:error=EIO:when=1".
  prefix.insert(prefix.end(),
                {"-e", "trace=" + name, "-e",
                 "inject=" + name + ":" + action + ":when=" + when});
  return prefix;
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A directory that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : fs::directory_iterator(directory, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string directoryOf(const std::string& path) {
  return fs::path(path).parent_path().string();
}

std::string stagingNameOf(const std::string& log, const std::string& token,
                          const std::string& read,
                          std::uint64_t cleanedLength) {
  struct stat info = {};
  ::stat((read.empty() ? log : read).c_str(), &info);
  char identity[32];
  std::snprintf(identity, sizeof identity, "%llx",
                static_cast<unsigned long long>(info.st_ino));
  return "." + fs::path(log).filename().string() + "." + identity + "-" +
         std::to_string(info.st_size) + "-" + std::to_string(cleanedLength) +
         "." + token;
}

bool onlyLineFeedsAmongControlBytes(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // control bytes.
    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
  });
}

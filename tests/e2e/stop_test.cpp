// How a run ends when it is interrupted, and what it shows on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "capture.h"
#include "exec_words.h"
#include "screen_model.h"
#include "tracer.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

// Orphans enough that the console's messages fill a small pipe.
Names manyOrphans() {
  Names names;
  for (int i = 0; i < 2000; ++i)
    names.push_back("Gone User " + std::to_string(i));
  return names;
}

// The console's bytes up to the first removal message, or to the end when
// none comes.
std::string readUntilRemovalsBegin(int fd) {
  std::string console;
  char buffer[4096];
  ssize_t n;
  while (console.find("* cleaned -> ") == std::string::npos &&
         (n = ::read(fd, buffer, sizeof buffer)) > 0)
    console.append(buffer, static_cast<std::size_t>(n));
  return console;
}

// Starts the run of node 1 of `tree` on a new terminal of `size`, the
// test's end of which goes to `terminal`; `beforeExec`, when given, is
// called in the child just before the program takes its place.
pid_t startOnTerminal(const Tree& tree, struct winsize size, int* terminal,
                      void (*beforeExec)() = nullptr,
                      const std::vector<std::string>& options = {}) {
  std::vector<std::string> arguments = {QUORVEX_BINARY};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("1");
  std::vector<std::string> environment = tree.environment();
  pid_t child = ::forkpty(terminal, nullptr, nullptr, &size);
  if (child == 0) {
    ::chdir(tree.workDirectory.c_str());
    if (beforeExec != nullptr)
      beforeExec();
    ::execve(QUORVEX_BINARY, execWords(arguments).data(),
             execWords(environment).data());
    ::_exit(121);
  }
  return child;
}

class StopTest : public ::testing::Test {
 protected:
  StopTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads(manyOrphans());
    tree.downloads({"Sysop"});
  }

  struct Interruption {
    int signal = SIGTERM;
    // The run is started with the signal ignored, as nohup starts it.
    bool inheritedIgnored = false;
    // Nobody reads the console again until the run has ended: its reader
    // stalled.
    bool readAfterTheEnd = false;
  };

  // Runs the program with its console on a pipe of one page that is no
  // longer read once the removal messages have begun, so that it is held
  // inside a console write in the middle of the upload pass; then sends the
  // signal and reads the console to its end. `secondsToEnd` receives the
  // time from the signal to the end of the run.
  RunResult runInterrupted(const Interruption& interruption,
                           double* secondsToEnd = nullptr) {
    int console[2];
    EXPECT_EQ(::pipe(console), 0);
    ::fcntl(console[0], F_SETPIPE_SZ, 4096);
    std::string out = tree.root + "/stdout";
    std::vector<std::string> arguments = {QUORVEX_BINARY, "1"};
    std::vector<std::string> environment = tree.environment();
    pid_t child = ::fork();
    if (child == 0) {
      ::chdir(tree.workDirectory.c_str());
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(console[1], 2);
      ::close(console[0]);
      ::signal(interruption.signal,
               interruption.inheritedIgnored ? SIG_IGN : SIG_DFL);
      ::execve(QUORVEX_BINARY, execWords(arguments).data(),
               execWords(environment).data());
      ::_exit(121);
    }
    ::close(console[1]);
    RunResult result;
    result.console = readUntilRemovalsBegin(console[0]);
    EXPECT_NE(result.console.find("* cleaned -> "), std::string::npos)
        << result.console;
    waitUntilHeld(console[0]);
    ::kill(child, interruption.signal);
    auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    if (interruption.readAfterTheEnd)
      status = waitAtMostTenSeconds(child);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(console[0], buffer, sizeof buffer)) > 0)
      result.console.append(buffer, static_cast<std::size_t>(n));
    ::close(console[0]);
    if (!interruption.readAfterTheEnd)
      ::waitpid(child, &status, 0);
    if (secondsToEnd != nullptr)
      *secondsToEnd = std::chrono::duration<double>(
                          std::chrono::steady_clock::now() - signalled)
                          .count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.report = readFile(out);
    return result;
  }

  RunResult runInterruptedBy(int signal) {
    Interruption interruption;
    interruption.signal = signal;
    return runInterrupted(interruption);
  }

  static int waitAtMostTenSeconds(pid_t child) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end";
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
  }

  // Unread, the pipe soon holds all it can take; once what it holds stays
  // the same for a while, the program is held in a write.
  static void waitUntilHeld(int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int waiting = 0;
    int before = -1;
    int unchanged = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::ioctl(fd, FIONREAD, &waiting);
      unchanged = waiting > 0 && waiting == before ? unchanged + 1 : 0;
      if (unchanged == 4)
        return;
      before = waiting;
    }
    ADD_FAILURE() << "the console pipe never filled: " << waiting;
  }

  void expectUploadLogUntouchedAndTemporaryKept() {
    EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")),
              transferLog(manyOrphans()));
    EXPECT_TRUE(fs::exists(tree.workDirectory + "/upload.1"));
  }

  Tree tree;
};

// In line mode "^C" stands on a line of its own, after the interrupted
// message's line.
TEST_F(StopTest, BreakKeyShowsCaretCAfterTheInterruptedMessage) {
  RunResult result = runInterruptedBy(SIGINT);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.report, "");
  ASSERT_GE(result.console.size(), 4u);
  EXPECT_EQ(result.console.substr(result.console.size() - 4), "\n^C\n");
  EXPECT_EQ(result.console.find("Done"), std::string::npos);
  expectUploadLogUntouchedAndTemporaryKept();
}

TEST_F(StopTest, HostBreakRequestStopsWithoutCaretC) {
  for (int signal : {SIGTERM, SIGHUP}) {
    RunResult result = runInterruptedBy(signal);
    EXPECT_EQ(result.status, 255) << signal;
    EXPECT_EQ(result.report, "") << signal;
    EXPECT_EQ(result.console.find("^C"), std::string::npos) << signal;
    EXPECT_EQ(result.console.find("Done"), std::string::npos) << signal;
    // The interrupted message's line is ended, so the log's next text starts
    // a line of its own.
    std::size_t lastLine =
        result.console.rfind('\n', result.console.size() - 2);
    EXPECT_EQ(result.console.back(), '\n') << signal;
    EXPECT_EQ(result.console.compare(lastLine + 1, 13, "* cleaned -> "), 0)
        << signal;
    expectUploadLogUntouchedAndTemporaryKept();
  }
}

// A reader that stopped reading the console cannot hold a stop: the break
// ends the run at once all the same, and the logs are as a stop leaves them.
TEST_F(StopTest, ConsoleThatIsNoLongerReadDoesNotHoldTheStop) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    Interruption interruption;
    interruption.signal = signal;
    interruption.readAfterTheEnd = true;
    double secondsToEnd = 0;
    RunResult result = runInterrupted(interruption, &secondsToEnd);
    EXPECT_EQ(result.status, 255) << signal;
    EXPECT_LT(secondsToEnd, 1.0) << signal;
    EXPECT_EQ(result.report, "") << signal;
    expectUploadLogUntouchedAndTemporaryKept();
  }
}

// Started with a signal ignored (nohup, a job started in the background),
// the run goes on through it to the end.
TEST_F(StopTest, SignalInheritedAsIgnoredStaysIgnored) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    tree.uploads(manyOrphans());
    Interruption interruption;
    interruption.signal = signal;
    interruption.inheritedIgnored = true;
    RunResult result = runInterrupted(interruption);
    EXPECT_EQ(result.status, 0) << signal;
    EXPECT_NE(result.console.find("Thank you"), std::string::npos) << signal;
    EXPECT_EQ(tree.namesIn("BBS/LOGS/UPLOAD.DAT"), Names{}) << signal;
    EXPECT_EQ(tree.namesIn("BBS/LOGS/DOWNLOAD.DAT"), Names{"Sysop"}) << signal;
  }
}

// The screen a run of `tree` with `options` leaves on a terminal of 40 rows
// of 50 columns, and the row of the upload pass's header.
ScreenModel screenAfterRun(const Tree& tree,
                           const std::vector<std::string>& options,
                           int* header) {
  struct winsize size = {40, 50, 0, 0};
  int terminal;
  pid_t child = startOnTerminal(tree, size, &terminal, nullptr, options);
  std::string shown;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(terminal, buffer, sizeof buffer)) > 0)
    shown.append(buffer, static_cast<std::size_t>(n));
  int status;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ScreenModel screen(50, 40, /*addsReturnToFeed=*/true);
  screen.feed(shown);
  EXPECT_TRUE(screen.unknown.empty());
  *header = 1;
  while (*header < 40 && screen.row(*header) != "*** Cleaning UpLoad.Dat ***")
    ++*header;
  EXPECT_LT(*header, 40) << shown;
  return screen;
}

class ScreenModeTest : public ::testing::Test {
 protected:
  ScreenModeTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    tree.uploads({"Twenty Characters Xy", "Sysop", "Al"});
    tree.downloads({std::string(30, 'w') + "the last column"});
  }

  Tree tree;
};

// On a terminal the removals of a pass share one row: each message
// overwrites the one before, and the done line overwrites the last.
TEST_F(ScreenModeTest, RemovalsShareOneRowOnATerminal) {
  int header;
  ScreenModel screen = screenAfterRun(tree, {}, &header);
  EXPECT_EQ(screen.row(header + 1), "* Done cleaning Upload.Dat..rs Xy");
  EXPECT_EQ(screen.row(header + 2), "");
  EXPECT_EQ(screen.row(header + 3), "*** Cleaning DownLoad.Dat ***");
  // 13 + 45 characters: the message wraps at column 50, and the done line
  // overwrites the row it wrapped to.
  EXPECT_EQ(screen.row(header + 4),
            "* cleaned -> " + std::string(30, 'w') + "the las");
  EXPECT_EQ(screen.row(header + 5), "* Done cleaning Download.Dat..");
}

// A dry run is there to show what would go: on a terminal too, every
// removal keeps its row, and each pass ends with its count.
TEST_F(ScreenModeTest, DryRunKeepsEveryRemovalOnARowOfItsOwn) {
  int header;
  ScreenModel screen = screenAfterRun(tree, {"--dry-run"}, &header);
  const std::string rows[] = {
      "* cleaned -> Twenty Characters Xy",
      "* cleaned -> Al",
      "* Done cleaning Upload.Dat..",
      "* Dry run: 2 of 3 records would be removed.",
      "",
      "*** Cleaning DownLoad.Dat ***",
      "* cleaned -> " + std::string(30, 'w') + "the las",
      "t column",
      "* Done cleaning Download.Dat..",
      "* Dry run: 1 of 1 records would be removed.",
      "",
      "Thank you for using choosing a VARN product.",
  };
  for (const std::string& row : rows)
    EXPECT_EQ(screen.row(++header), row);
}

// The run turns the terminal's echo of control keys off; the quit signal
// still ends it as it ends any program, but with the terminal as it was.
TEST(QuitSignalTest, PutsTheTerminalBackThenEndsTheRunByTheSignal) {
  Tree tree;
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  tree.users({"Sysop"});
  Names names;
  for (int i = 0; i < 20000; ++i)  // more than the terminal holds unread
    names.push_back("Gone User " + std::to_string(i));
  tree.uploads(names);
  tree.downloads({"Sysop"});
  // 24 rows of 20 columns: every message wraps, so none is drawn over by the
  // next and all of them must reach the terminal.
  struct winsize size = {24, 20, 0, 0};
  int terminal;
  pid_t child = startOnTerminal(tree, size, &terminal, [] {
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGQUIT, SIG_DFL);
  });
  struct termios before;
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  ASSERT_NE(before.c_lflag & ECHOCTL, 0u);
  readUntilRemovalsBegin(terminal);
  ::kill(child, SIGQUIT);
  int status;
  ::waitpid(child, &status, 0);
  struct termios after;
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  ::close(terminal);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
  EXPECT_NE(after.c_lflag & ECHOCTL, 0u);
  EXPECT_EQ(readFile(tree.path("BBS/LOGS/UPLOAD.DAT")), transferLog(names));
}

// Without a node the run opens no file at all, not even its configuration.
TEST(NoParameterTest, OpensNoFile) {
  REQUIRE_STRACE();
  Tree tree;
  tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
  std::string opens;
  RunResult result =
      traceQuorvex("open,openat,creat", {}, {"SYSTEM=" + tree.root + "/BBS"},
                   tree.workDirectory, &opens);
  EXPECT_EQ(result.status, 100);
  expectOnlySystemFilesOpened(opens);
}

}  // namespace

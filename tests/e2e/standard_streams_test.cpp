// Runs started without some of their standard streams, as a scheduled job
// may start them (`quorvex 1 >&- 2>&-`), or whose standard output went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "capture.h"
#include "exec_words.h"
#include "tracer.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file of the tree, by its path, with its bytes.
Files filesOf(const Tree& tree) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root)) {
    if (entry.is_regular_file())
      files[entry.path().string()] = readFile(entry.path().string());
  }
  return files;
}

struct Start {
  std::vector<std::string> prefix;  // a command put in front of the program
  std::vector<std::string> arguments;
  std::vector<int> closed;  // standard descriptors the run starts without
  int standardOutput = -1;  // where standard output goes; -1: /dev/null
};

// Runs the program in the tree's working directory. The standard streams
// that are not closed go to /dev/null, so every file the run could write
// its text into is a file of the tree.
int statusOfRun(const Tree& tree, const Start& start) {
  std::vector<std::string> command = start.prefix;
  command.push_back(QUORVEX_BINARY);
  command.insert(command.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> environment = tree.environment();
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(tree.workDirectory.c_str()) != 0)
      ::_exit(120);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(start.standardOutput >= 0 ? start.standardOutput : null, 1);
    ::dup2(null, 2);
    ::close(null);
    for (int fd : start.closed)
      ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv = execWords(command);
    std::vector<char*> envp = execWords(environment);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The paths whose bytes differ between the two, and those only one holds.
std::string differences(const Files& found, const Files& expected) {
  std::string paths;
  for (const auto& [path, bytes] : found) {
    auto other = expected.find(path);
    if (other == expected.end() || other->second != bytes)
      paths += " " + path;
  }
  for (const auto& [path, bytes] : expected) {
    if (found.count(path) == 0)
      paths += " " + path + " (missing)";
  }
  return paths;
}

// Pieces of every kind of text the run shows: the banner, a removal, a
// count, the failure report.
void expectNoTextOfTheRunIn(const Files& files, const char* label) {
  for (const auto& [path, bytes] : files) {
    for (const char* text :
         {"Quorvex", "cleaned ->", "Read users", "Runtime error"})
      EXPECT_EQ(bytes.find(text), std::string::npos)
          << label << ": " << text << " in " << path;
  }
}

class ClosedStreamsTest : public ::testing::Test {
 protected:
  // Enough removals that their messages go to the console in several
  // blocks while a temporary file is open.
  ClosedStreamsTest() {
    tree.nodeConfig("1", "C:\\BBS\\DATA", "C:\\BBS\\LOGS");
    tree.users({"Sysop"});
    for (int i = 0; i < 600; ++i) {
      log.push_back(i % 3 == 0 ? "Sysop" : "Gone User " + std::to_string(i));
      if (i % 3 == 0)
        kept += transferRecord("Sysop", i);
    }
    tree.uploads(log);
    tree.downloads(log);
  }

  std::string uploadPath() const { return tree.path("BBS/LOGS/UPLOAD.DAT"); }
  std::string downloadPath() const {
    return tree.path("BBS/LOGS/DOWNLOAD.DAT");
  }

  Tree tree;
  Names log;
  std::string kept;  // the records of `log` that stay
};

struct ClosedCase {
  const char* label;
  std::vector<std::string> arguments;
  std::vector<int> closed;
  bool raggedDownloadLog;  // the download pass then fails: 100
  int status;
};

TEST_F(ClosedStreamsTest, NoDataFileTakesTheNumberOfAClosedStream) {
  const ClosedCase cases[] = {
      {"no standard error", {"1"}, {2}, false, 0},
      {"no standard output or error", {"1"}, {1, 2}, false, 0},
      {"failure without any standard stream", {"1"}, {0, 1, 2}, true, 100},
      {"dry run without standard error", {"--dry-run", "1"}, {2}, false, 0},
      {"failure without standard output", {"1"}, {1}, true, 100},
  };
  for (const ClosedCase& c : cases) {
    fs::remove_all(tree.workDirectory);
    fs::create_directory(tree.workDirectory);
    tree.uploads(log);
    tree.downloads(log);
    if (c.raggedDownloadLog)
      writeFile(downloadPath(), transferLog(log) + "xyz");
    Files before = filesOf(tree);
    bool real = c.arguments.size() == 1;

    Start start;
    start.arguments = c.arguments;
    start.closed = c.closed;
    EXPECT_EQ(statusOfRun(tree, start), c.status) << c.label;

    Files expected = before;
    if (real)
      expected[uploadPath()] = kept;
    if (real && !c.raggedDownloadLog)
      expected[downloadPath()] = kept;
    Files after = filesOf(tree);
    if (c.raggedDownloadLog)  // the pass's temporary file stays
      after.erase(tree.workDirectory + "/download.1");
    EXPECT_EQ(differences(after, expected), "") << c.label;
    expectNoTextOfTheRunIn(filesOf(tree), c.label);
  }
}

// Rather than run with a data file on a standard descriptor, the run does
// not start when the null device cannot be opened.
TEST_F(ClosedStreamsTest, WithoutTheNullDeviceTheRunDoesNotStart) {
  REQUIRE_STRACE();
  Files before = filesOf(tree);
  Start start;
  start.prefix = {straceBinary(), "-qq",
                  "-o",           "/dev/null",
                  "-P",           "/dev/null",
                  "-e",           "trace=open,openat",
                  "-e",           "inject=open,openat:error=EACCES"};
  start.arguments = {"1"};
  start.closed = {2};
  EXPECT_EQ(statusOfRun(tree, start), 162);
  EXPECT_EQ(differences(filesOf(tree), before), "");
}

// A reader of standard output that went away does not turn a failure into
// a death by signal: the run still ends with the failure's status.
TEST_F(ClosedStreamsTest, FailureReportToAClosedPipeKeepsTheStatus) {
  fs::remove(uploadPath());
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  ::close(output[0]);
  Start start;
  start.arguments = {"1"};
  start.standardOutput = output[1];
  EXPECT_EQ(statusOfRun(tree, start), 2);
  ::close(output[1]);
}

}  // namespace

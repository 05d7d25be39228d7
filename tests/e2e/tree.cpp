/*
 * Builds a throwaway BBS directory tree, runs the program on it in a child process and hands back
 * what it printed and how it ended. A test fills the tree with config, user and log records, then
 * passes its environment and working directory to a run. Both output streams go to files beside
 * the working directory, which are read back and deleted once the child has ended. A traced run is
 * the same run behind a command prefix, with one more such file. The remaining helpers check the
 * captured console text and trace.
 */
#include "tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "banner_shape.h"
#include "capture.h"
#include "exec_words.h"
#include "tracer.h"

namespace fs = std::filesystem;

namespace {

void writeLog(const std::string& path, const Names& names) {
  writeFile(path, transferLog(names));
}

}  // namespace

Tree::Tree(const std::string& parent) {
  std::string pattern =
      (parent.empty() ? fs::temp_directory_path() : fs::path(parent)) /
      "quorvex-e2e-XXXXXX";
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
  root = ::mkdtemp(pattern.data());
  fs::create_directories(root + "/BBS/DATA");
  fs::create_directories(root + "/BBS/LOGS");
  fs::create_directories(root + "/node");
  workDirectory = root + "/node";
}

Tree::~Tree() {
  std::error_code ignored;
  // Gives the owner back full rights on the root, since a test may have taken them away and
  // removal would then fail. Errors go to a variable because a destructor must not throw.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

void Tree::nodeConfig(const std::string& node, const std::string& userDataDir,
                      const std::string& transferLogDir) {
  writeFile(path("BBS/CONFIG." + node),
            nodeConfigRecord(userDataDir, transferLogDir));
}

void Tree::users(const Names& names) {
  std::string bytes;
  for (const std::string& name : names)
    bytes += userRecord(name);
  writeFile(path("BBS/DATA/USERS.DAT"), bytes);
}

void Tree::uploads(const Names& names) {
  writeLog(path("BBS/LOGS/UPLOAD.DAT"), names);
}

void Tree::downloads(const Names& names) {
  writeLog(path("BBS/LOGS/DOWNLOAD.DAT"), names);
}

std::string Tree::path(const std::string& relative) const {
  return root + "/" + relative;
}

Names Tree::namesIn(const std::string& relative) const {
  std::string bytes = readFile(path(relative));
  Names names;
  // Records are 151 bytes: a length byte at offset 79, then up to 71 bytes of name. A file of 310
  // bytes yields the records at 0 and 151, and the last 8 bytes are ignored. A length byte of 200
  // is cut to 71, so no name runs into the next record.
  for (std::size_t at = 0; at + 151 <= bytes.size(); at += 151) {
    auto length = static_cast<unsigned char>(bytes[at + 79]);
    names.push_back(bytes.substr(at + 80, std::min<std::size_t>(length, 71)));
  }
  return names;
}

std::vector<std::string> Tree::environment() const {
  return {"PATH=/usr/bin:/bin", "QUORVEX_DRIVE_C=" + root, "SYSTEM=C:\\BBS"};
}

RunResult runQuorvex(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment,
                     const std::string& directory,
                     const std::vector<std::string>& prefix) {
  // The child opens these paths after its chdir, so `directory` must be absolute. Runs whose
  // directories share a parent share these files too, and must not overlap.
  std::string out = directory + "/../quorvex-stdout";
  std::string err = directory + "/../quorvex-stderr";
  std::vector<std::string> command = prefix;
  command.push_back(QUORVEX_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = execWords(command);
  std::vector<char*> envp = execWords(environment);
  pid_t child = ::fork();
  if (child == 0) {
    // Status 120 means the directory could not be entered, 121 that execve failed.
    if (::chdir(directory.c_str()) != 0)
      ::_exit(120);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls, so that a hung run is killed after 120 seconds; the blocking wait then reaps it, and
  // its status becomes -1.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RunResult run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.console = readFile(err);
  run.report = readFile(out);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return run;
}

RunResult traceQuorvex(const std::string& calls,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::string& directory, std::string* trace) {
  std::string traceFile = directory + "/../quorvex-trace";
  RunResult run = runQuorvex(arguments, environment, directory,
                             tracerPrefix(calls, traceFile));
  *trace = readFile(traceFile);
  ::unlink(traceFile.c_str());
  return run;
}

std::string afterBanner(const std::string& console) {
  std::string rest;
  EXPECT_EQ(bannerProblem(console, "\n", &rest), "");
  return rest;
}

void expectOnlySystemFilesOpened(const std::string& opens) {
  std::size_t at = 0;
  int checked = 0;
  while ((at = opens.find('"', at)) != std::string::npos) {
    std::size_t end = opens.find('"', at + 1);
    std::string path = opens.substr(at + 1, end - at - 1);
    at = end + 1;
    ++checked;
    // "/lib" has no closing slash, so that "/lib64/" matches as well.
    bool system = path.rfind("/etc/", 0) == 0 || path.rfind("/lib", 0) == 0 ||
                  path.rfind("/usr/", 0) == 0 || path.rfind("/proc/", 0) == 0 ||
                  path.rfind("/sys/", 0) == 0 || path.rfind("/dev/", 0) == 0;
    EXPECT_TRUE(system) << path;
  }
  // Without this, an empty trace would pass.
  EXPECT_GT(checked, 0) << "the trace shows no open at all: " << opens;
}

#include "fake_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <new>

#include "host/dos_names.h"
#include "host/host.h"

FakeHost fakeHost;

namespace {

// --- The machine -------------------------------------------------------

enum class Kind { file, directory, link };

struct Node {
  Kind kind = Kind::file;
  std::string bytes;                                     // a file's
  std::map<std::string, std::shared_ptr<Node>> entries;  // a directory's
  std::string target;                                    // a link's path
  std::uint64_t device = 1;
  std::uint64_t identity = 0;
  std::uint64_t links = 0;
  std::int64_t modified = 0;
  unsigned mode = 0644;
  std::intptr_t lockHolder = 0;  // the lock handle that holds it
};

using NodePointer = std::shared_ptr<Node>;

// Never set back, so that no two files of a test program share an identity
// or a time, as on a real machine.
std::uint64_t lastIdentity = 0;
std::uint64_t lastDevice = 1;
std::int64_t fileTime = 0;

NodePointer root;
std::string workingDirectory = "/";
std::vector<std::string> environment;
std::string tail;
volatile std::sig_atomic_t* breakKeyFlag = nullptr;
volatile std::sig_atomic_t* hostBreakFlag = nullptr;

NodePointer newNode(Kind kind, std::uint64_t device) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->device = device;
  node->identity = ++lastIdentity;
  node->modified = ++fileTime;
  node->mode = kind == Kind::file ? 0644 : kind == Kind::link ? 0777 : 0755;
  return node;
}

NodePointer theRoot() {
  if (root == nullptr)
    root = newNode(Kind::directory, 1);
  return root;
}

struct Handle {
  NodePointer node;
  std::string path;
  std::string kind;       // "file", "probe" or "lock"
  bool readOnly = false;  // a file opened for reading only
};

std::map<std::intptr_t, Handle> handles;
std::intptr_t lastHandle = 2;

// --- A process, and its faults -------------------------------------------

struct Process {
  bool running = false;
  bool ended = false;
  std::uint64_t callCount = 0;
  std::uint64_t failAt = 0;
  int failCode = 0;
  std::uint64_t actionAt = 0;
  std::uint64_t failAllocationAt = 0;
  bool allocationsGone = false;  // every one from failAllocationAt on fails
};

Process process;
std::function<void()> actionBeforeCall;

// The type host::exitProcess throws; only runProcess catches it.
struct ProcessEnded {
  int status;
};

// Above zero while a host function runs: what it allocates is the fake's.
int hostDepth = 0;

bool counting() {
  return process.running && !process.ended;
}

// Every host function that allocates holds one, itself or through Counted.
struct InHost {
  InHost() { ++hostDepth; }
  ~InHost() { --hostDepth; }
  InHost(const InHost&) = delete;
  InHost& operator=(const InHost&) = delete;
};

struct Found;

// Whether a link at the last name of a path is followed, as open and stat
// follow it, or is itself what the path finds, as lstat finds it. A link on
// the way to the last name is always followed.
enum class Last { followed, asItIs };

// What an injected fault does to a call on handles: most end at once; a
// write and a copy go on to store what the fault leaves them (storedUnder).
enum class Fault { endsCall, storesPart };

// Every host function that can fail begins with one: it counts the call,
// runs the action set for it, and tells the code it is to fail with.
class Counted {
 public:
  explicit Counted(const char* function) {
    if (!counting())
      return;
    number_ = ++process.callCount;
    fakeHost.calls.push_back(HostCall{function, "", "", "", 0});
    if (number_ == process.actionAt && actionBeforeCall)
      actionBeforeCall();
    if (number_ == process.failAt)
      injected = process.failCode;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  // After the process's end a call does nothing at all.
  bool processGone() const { return process.ended; }

  void on(const std::string& path, const std::string& handleKind = "",
          const std::string& otherPath = "") {
    if (number_ == 0)
      return;
    HostCall& call = fakeHost.calls[number_ - 1];
    call.path = path;
    call.handleKind = handleKind;
    call.otherPath = otherPath;
  }
  int answer(int code) {
    answered_ = code;
    if (number_ != 0)
      fakeHost.calls[number_ - 1].result = code;
    return code;
  }

  // The openings the calls share. Each records on the call what it works on
  // and tells whether the call goes on; when it does not, the call is
  // answered and returns answered(): 0 once the process is gone, else the
  // code it ends with. The injected fault comes before whatever is missing.
  int answered() const { return answered_; }

  // The DOS name resolved, recorded as resolved (as given when it cannot
  // be).
  bool resolves(const std::string& dosName, std::string* path);
  // A name that holds a file, a directory or a link, recorded as found.
  bool findsName(const std::string& dosName, Found* at,
                 const char* handleKind = "");
  // A name that leads to a file or directory through any links, recorded
  // as the path of what it leads to.
  bool findsTarget(const std::string& dosName, Found* at,
                   const char* handleKind = "");
  // A name whose every directory on the way is there, itself there or not.
  bool findsWay(const std::string& dosName, Found* at,
                const char* handleKind = "");
  // The first name leads to something, the second one's way is there.
  bool findsNames(const std::string& fromName, const std::string& toName,
                  Found* from, Found* to);

  // The handle the fake gave as `file`, recorded on the call; nullptr when
  // it gave none.
  Handle* recordHandle(host::FileHandle file);
  // A handle the fake gave; an unknown one ends the call with 162.
  bool holds(host::FileHandle file, Handle** handle,
             Fault fault = Fault::endsCall);
  // Two handles the fake gave, recorded only when it gave both.
  bool holds(host::FileHandle from, host::FileHandle to, Handle** source,
             Handle** target, Fault fault = Fault::endsCall);

  int injected = 0;

 private:
  bool findsPlace(const std::string& dosName, Found* at, const char* handleKind,
                  bool nameMustExist, Last last);
  // Ends the call at the injected fault, else at `code` when it is not 0.
  bool goesOn(int code);

  InHost inHost_;
  std::uint64_t number_ = 0;
  int answered_ = 0;
};

// --- Paths ---------------------------------------------------------------

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start)
      parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/')
    return path;
  return workingDirectory + "/" + path;
}

// What a path leads to: the directory of its last name, that name, and
// what is there (nullptr when nothing). `path` is the name's own path, as
// realpath gives it.
struct Found {
  NodePointer directory;
  std::string name;
  NodePointer node;
  std::string path;
};

std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// As many links as the system follows on one path before it calls it a loop.
constexpr int mostLinksOnAWay = 40;

// 0 when every directory on the way exists; 3 when one is missing or is no
// directory, or when the links on the way lead round.
int find(const std::string& path, Found* found, Last last = Last::asItIs) {
  std::vector<std::string> pending = componentsOf(absolutePath(path));
  std::reverse(pending.begin(), pending.end());  // the next part at the back
  // The directories walked through, with their paths: ".." goes back one.
  std::vector<std::pair<NodePointer, std::string>> way = {{theRoot(), "/"}};
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "." || part == "..") {
      if (part == ".." && way.size() > 1)
        way.pop_back();
      continue;
    }
    const auto& [directory, directoryPath] = way.back();
    auto entry = directory->entries.find(part);
    NodePointer node =
        entry == directory->entries.end() ? nullptr : entry->second;
    std::string nodePath = joined(directoryPath, part);
    if (node != nullptr && node->kind == Kind::link &&
        (!pending.empty() || last == Last::followed)) {
      if (++linksFollowed > mostLinksOnAWay)
        return 3;
      if (!node->target.empty() && node->target[0] == '/')
        way.resize(1);
      std::vector<std::string> target = componentsOf(node->target);
      pending.insert(pending.end(), target.rbegin(), target.rend());
      continue;
    }
    if (pending.empty()) {
      *found = {directory, part, node, nodePath};
      return 0;
    }
    if (node == nullptr || node->kind != Kind::directory)
      return 3;
    way.emplace_back(node, nodePath);
  }
  // The path ends at a directory of the way itself ("/", "a/..", a link to
  // a directory).
  const auto& [node, nodePath] = way.back();
  NodePointer parent = way.size() > 1 ? way[way.size() - 2].first : node;
  *found = {parent, nodePath.substr(nodePath.find_last_of('/') + 1), node,
            nodePath};
  return 0;
}

// The directory of a path: "." for a bare name, "/" at the root.
std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// What the name leads to, through links, without a code: nullptr when
// nothing or no way.
NodePointer nodeAt(const std::string& path) {
  Found found;
  return find(path, &found, Last::followed) == 0 ? found.node : nullptr;
}

// A missing name is the file itself (2) when its directory exists, a
// directory of the name (3) otherwise.
int missingCode(const std::string& path) {
  NodePointer directory = nodeAt(parentOf(path));
  return directory != nullptr && directory->kind == Kind::directory ? 2 : 3;
}

bool markedReadOnly(const Node& node) {
  return (node.mode & 0222) == 0;
}

host::FileStamp stampOf(const Node& node) {
  host::FileStamp stamp;
  stamp.device = node.device;
  stamp.identity = node.identity;
  stamp.length = node.bytes.size();
  stamp.allocated = node.bytes.size();
  stamp.modified = node.modified;
  stamp.links = node.links;
  stamp.readOnly = node.kind == Kind::file && markedReadOnly(node);
  return stamp;
}

std::intptr_t newHandle(const NodePointer& node, const std::string& path,
                        const char* kind) {
  handles[++lastHandle] = Handle{node, path, kind};
  return lastHandle;
}

Handle* handleOf(host::FileHandle file) {
  auto found = handles.find(file.value);
  return found == handles.end() ? nullptr : &found->second;
}

bool Counted::goesOn(int code) {
  if (injected == 0 && code == 0)
    return true;
  answer(injected != 0 ? injected : code);
  return false;
}

bool Counted::resolves(const std::string& dosName, std::string* path) {
  if (processGone())
    return false;
  if (int code = host::resolveDosName(dosName, path)) {
    on(dosName);
    answer(code);
    return false;
  }
  on(*path);
  return true;
}

bool Counted::findsPlace(const std::string& dosName, Found* at,
                         const char* handleKind, bool nameMustExist,
                         Last last) {
  std::string path;
  if (!resolves(dosName, &path))
    return false;
  int code = find(path, at, last);
  on(code == 0 ? at->path : path, handleKind);
  if (code == 0 && at->node == nullptr && nameMustExist)
    code = missingCode(path);
  return goesOn(code);
}

bool Counted::findsName(const std::string& dosName, Found* at,
                        const char* handleKind) {
  return findsPlace(dosName, at, handleKind, true, Last::asItIs);
}

bool Counted::findsTarget(const std::string& dosName, Found* at,
                          const char* handleKind) {
  return findsPlace(dosName, at, handleKind, true, Last::followed);
}

bool Counted::findsWay(const std::string& dosName, Found* at,
                       const char* handleKind) {
  return findsPlace(dosName, at, handleKind, false, Last::asItIs);
}

bool Counted::findsNames(const std::string& fromName, const std::string& toName,
                         Found* from, Found* to) {
  std::string fromPath, toPath;
  if (!resolves(fromName, &fromPath) || !resolves(toName, &toPath))
    return false;
  int fromCode = find(fromPath, from);
  int toCode = find(toPath, to);
  on(fromCode == 0 ? from->path : fromPath, "",
     toCode == 0 ? to->path : toPath);
  if (fromCode == 0 && from->node == nullptr)
    fromCode = missingCode(fromPath);
  return goesOn(fromCode != 0 ? fromCode : toCode);
}

Handle* Counted::recordHandle(host::FileHandle file) {
  Handle* handle = handleOf(file);
  if (handle != nullptr)
    on(handle->path, handle->kind);
  return handle;
}

bool Counted::holds(host::FileHandle file, Handle** handle, Fault fault) {
  if (processGone())
    return false;
  *handle = recordHandle(file);
  if (*handle != nullptr && fault == Fault::storesPart)
    return true;
  return goesOn(*handle == nullptr ? 162 : 0);
}

bool Counted::holds(host::FileHandle from, host::FileHandle to, Handle** source,
                    Handle** target, Fault fault) {
  if (processGone())
    return false;
  *source = handleOf(from);
  *target = handleOf(to);
  bool known = *source != nullptr && *target != nullptr;
  if (known)
    on((*source)->path, (*source)->kind, (*target)->path);
  if (known && fault == Fault::storesPart)
    return true;
  return goesOn(known ? 0 : 162);
}

void link(const Found& at, const NodePointer& node) {
  at.directory->entries[at.name] = node;
  ++node->links;
}

void unlink(const Found& at) {
  --at.node->links;
  at.directory->entries.erase(at.name);
}

void touch(Node* node) {
  node->modified = ++fileTime;
}

void writeBytes(Node* node, std::uint64_t offset, const char* bytes,
                std::size_t size) {
  if (node->bytes.size() < offset + size)
    node->bytes.resize(offset + size, '\0');
  node->bytes.replace(offset, size, bytes, size);
  touch(node);
}

// What a write or a copy stores under an injected fault: all of it without
// one, half when the disk fills up (101), nothing under any other.
std::size_t storedUnder(int fault, std::size_t size) {
  if (fault == 0)
    return size;
  return fault == 101 ? size / 2 : 0;
}

// What the test asks of the machine must hold; a test that asks for a file
// that is not there is wrong, not the program.
NodePointer existing(const std::string& path) {
  NodePointer node = nodeAt(path);
  if (node == nullptr) {
    std::fprintf(stderr, "fake host: %s does not exist\n", path.c_str());
    std::abort();
  }
  return node;
}

// The directory and every missing one above it, on their parent's volume.
void makeDirectory(const std::string& path) {
  std::string made = "/";
  for (const std::string& part : componentsOf(absolutePath(path))) {
    made = joined(made, part);
    Found at;
    if (find(made, &at) != 0) {
      std::fprintf(stderr, "fake host: no way to %s\n", made.c_str());
      std::abort();
    }
    if (at.node == nullptr)
      link(at, newNode(Kind::directory, at.directory->device));
  }
}

// The way to a name of the test's, every directory on it made.
Found placeFor(const std::string& path, Last last) {
  makeDirectory(parentOf(absolutePath(path)));
  Found at;
  find(path, &at, last);
  return at;
}

// What the last process left for the test to read.
void forgetLastProcess() {
  fakeHost.console.clear();
  fakeHost.standardOutput.clear();
  fakeHost.calls.clear();
  fakeHost.allocations.clear();
  fakeHost.leftOpen.clear();
}

void endProcess() {
  for (auto& [value, handle] : handles) {
    fakeHost.leftOpen.push_back({handle.path, handle.kind});
    if (handle.node->lockHolder == value)
      handle.node->lockHolder = 0;
  }
  handles.clear();
  process = Process{};
  actionBeforeCall = nullptr;
  breakKeyFlag = nullptr;
  hostBreakFlag = nullptr;
}

}  // namespace

// --- The test's side -------------------------------------------------------

void FakeHost::reset() {
  root = newNode(Kind::directory, 1);
  root->links = 1;
  handles.clear();
  workingDirectory = "/";
  environment.clear();
  forgetLastProcess();
}

void FakeHost::makeVolume(const std::string& path) {
  makeDirectory(path);
  existing(path)->device = ++lastDevice;
}

void FakeHost::writeFile(const std::string& path, const std::string& bytes,
                         unsigned mode) {
  Found at = placeFor(path, Last::followed);
  NodePointer node = at.node;
  if (node == nullptr) {
    node = newNode(Kind::file, at.directory->device);
    link(at, node);
  }
  node->bytes = bytes;
  node->mode = mode;
  touch(node.get());
}

void FakeHost::makeLink(const std::string& path, const std::string& target) {
  Found at = placeFor(path, Last::asItIs);
  if (at.node != nullptr)
    unlink(at);
  NodePointer node = newNode(Kind::link, at.directory->device);
  node->target = target;
  link(at, node);
}

std::string FakeHost::linkAt(const std::string& path) const {
  Found at;
  if (find(path, &at) != 0 || at.node == nullptr || at.node->kind != Kind::link)
    return {};
  return at.node->target;
}

void FakeHost::linkName(const std::string& path, const std::string& existing) {
  NodePointer node = nodeAt(existing);
  if (node == nullptr || node->kind != Kind::file) {
    std::fprintf(stderr, "fake host: no file at %s\n", existing.c_str());
    std::abort();
  }
  link(placeFor(path, Last::asItIs), node);
}

void FakeHost::remove(const std::string& path) {
  Found at;
  if (find(path, &at) == 0 && at.node != nullptr)
    unlink(at);
}

bool FakeHost::exists(const std::string& path) const {
  return nodeAt(path) != nullptr;
}

std::string FakeHost::readFile(const std::string& path) const {
  return existing(path)->bytes;
}

unsigned FakeHost::modeOf(const std::string& path) const {
  return existing(path)->mode;
}

std::vector<std::string> FakeHost::entriesOf(const std::string& path) const {
  std::vector<std::string> names;
  for (const auto& [name, node] : existing(path)->entries)
    names.push_back(name);
  return names;
}

void FakeHost::setWorkingDirectory(const std::string& path) {
  makeDirectory(path);
  workingDirectory = absolutePath(path);
}

void FakeHost::setEnvironment(const std::vector<std::string>& entries) {
  environment = entries;
}

int FakeHost::runProcess(const std::vector<std::string>& arguments,
                         const std::function<void()>& body) {
  forgetLastProcess();
  std::vector<std::string> words = {"quorvex"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  process.running = true;
  int status = 0;
  std::exception_ptr escaped;
  try {
    host::startProcess(static_cast<int>(words.size()), argv.data());
    body();
  } catch (const ProcessEnded& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    status = terminatedStatus;  // as std::terminate would end the program
  } catch (...) {
    escaped = std::current_exception();
  }
  endProcess();
  if (escaped)
    std::rethrow_exception(escaped);
  return status;
}

void FakeHost::pressBreakKey() {
  if (breakKeyFlag != nullptr)
    *breakKeyFlag = 1;
}

void FakeHost::requestHostBreak() {
  if (hostBreakFlag != nullptr)
    *hostBreakFlag = 1;
}

void FakeHost::failCall(std::uint64_t n, int code) {
  process.failAt = n;
  process.failCode = code;
}

void FakeHost::beforeCall(std::uint64_t n, std::function<void()> action) {
  process.actionAt = n;
  actionBeforeCall = std::move(action);
}

void FakeHost::failAllocation(std::uint64_t n) {
  process.failAllocationAt = n;
  process.allocationsGone = false;
}

void FakeHost::failAllocationsFrom(std::uint64_t n) {
  process.failAllocationAt = n;
  process.allocationsGone = true;
}

int FakeHost::openHandleCount() const {
  return static_cast<int>(handles.size());
}

// --- The program's side ------------------------------------------------------

namespace host {

void startProcess(int argc, char** argv) {
  InHost inHost;
  tail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      tail += ' ';
    tail += argv[i];
  }
}

std::string commandTail() {
  InHost inHost;
  return tail;
}

bool environmentEntry(std::size_t index, std::string* entry) {
  InHost inHost;
  if (index >= environment.size())
    return false;
  *entry = environment[index];
  return true;
}

void exitProcess(int status) {
  if (counting()) {
    process.ended = true;
    throw ProcessEnded{status};
  }
  // Outside runProcess a stop is a finding of the test that made it.
  std::fprintf(stderr, "the run stopped with status %d: %s\n", status,
               fakeHost.standardOutput.c_str());
  std::abort();
}

// The fake's calls are counted in one order, so that a test can fail the
// N-th: its run has one thread, and both logs are cleaned one after the
// other.
bool startSecondThread(void (*)(void*), void*) {
  return false;
}

bool consoleIsTerminal() {
  return false;
}

int terminalWidth() {
  return 80;
}

void writeConsole(const char* bytes, std::size_t size) {
  Counted call("writeConsole");
  if (!call.processGone() && call.answer(call.injected) == 0)
    fakeHost.console.append(bytes, size);
}

std::uint64_t monotonicMilliseconds() {
  return 0;
}

void writeStandardOutput(const char* bytes, std::size_t size) {
  Counted call("writeStandardOutput");
  if (!call.processGone() && call.answer(call.injected) == 0)
    fakeHost.standardOutput.append(bytes, size);
}

std::string_view lineModeLineEnd() {
  return "\n";
}

void suppressBreakEcho() {}

void restoreTerminal() {}

void discardWaitingKeystrokes() {}

void installBreakHandlers(volatile std::sig_atomic_t* breakKey,
                          volatile std::sig_atomic_t* hostBreak) {
  breakKeyFlag = breakKey;
  hostBreakFlag = hostBreak;
}

void removeBreakHandlers() {
  breakKeyFlag = nullptr;
  hostBreakFlag = nullptr;
}

int openExisting(const std::string& dosName, FileAccess access,
                 FileHandle* file, FileStamp* stamp) {
  Counted call("openExisting");
  Found at;
  if (!call.findsTarget(dosName, &at, "file"))
    return call.answered();
  if (at.node->kind != Kind::file)
    return call.answer(5);
  *stamp = stampOf(*at.node);
  file->value = newHandle(at.node, at.path, "file");
  handles[file->value].readOnly = access == FileAccess::readOnly;
  return call.answer(0);
}

// The files in memory have no owners: the run is theirs already, and may
// act as no one else.
int examineWay(const std::string&, bool, WayOfName* way) {
  *way = WayOfName{};
  return 0;
}

bool mayActAsAnyAccount() {
  return false;
}

int actAsAccount(std::uint32_t, std::uint32_t) {
  return 0;
}

int openToInspect(const AnyName& name, FileHandle* file) {
  Counted call("openToInspect");
  Found at;
  if (!call.findsName(name.text, &at, "probe"))
    return call.answered();
  if (at.node->kind != Kind::file)
    return call.answer(5);
  file->value = newHandle(at.node, at.path, "probe");
  return call.answer(0);
}

int createExclusive(const AnyName& name, FileHandle* file) {
  Counted call("createExclusive");
  Found at;
  if (!call.findsWay(name.text, &at, "file"))
    return call.answered();
  if (at.node != nullptr)
    return call.answer(80);
  if (at.name.empty())
    return call.answer(5);
  NodePointer node = newNode(Kind::file, at.directory->device);
  node->mode = 0600;
  link(at, node);
  file->value = newHandle(node, at.path, "file");
  return call.answer(0);
}

int inspectName(const AnyName& name, NameKind* kind, FileStamp* stamp) {
  Counted call("inspectName");
  Found at;
  if (!call.findsName(name.text, &at))
    return call.answered();
  *kind = at.node->kind == Kind::file ? NameKind::plainFile : NameKind::other;
  *stamp = stampOf(*at.node);
  return call.answer(0);
}

int stampOfName(const AnyName& name, FileStamp* stamp) {
  Counted call("stampOfName");
  Found at;
  if (!call.findsTarget(name.text, &at))
    return call.answered();
  *stamp = stampOf(*at.node);
  return call.answer(0);
}

int stampOfFile(FileHandle file, FileStamp* stamp) {
  Counted call("stampOfFile");
  Handle* handle = nullptr;
  if (!call.holds(file, &handle))
    return call.answered();
  *stamp = stampOf(*handle->node);
  return call.answer(0);
}

int finalNameOf(const std::string& dosName, HostPath* finalName) {
  Counted call("finalNameOf");
  Found at;
  if (!call.findsTarget(dosName, &at))
    return call.answered();
  finalName->text = at.path;
  return call.answer(0);
}

int lockFile(FileHandle file, FileHandle* lock) {
  Counted call("lockFile");
  Handle* handle = nullptr;
  if (!call.holds(file, &handle))
    return call.answered();
  Node& node = *handle->node;
  if (node.lockHolder != 0)
    return call.answer(32);
  lock->value = newHandle(handle->node, handle->path, "lock");
  node.lockHolder = lock->value;
  return call.answer(0);
}

void releaseLock(FileHandle* lock) {
  if (lock->value == -1)
    return;  // no lock, no call to the system
  Counted call("releaseLock");
  if (call.processGone())
    return;
  // Closed also when the close reports a failure, which nobody sees.
  if (Handle* handle = call.recordHandle(*lock)) {
    if (handle->node->lockHolder == lock->value)
      handle->node->lockHolder = 0;
    handles.erase(lock->value);
  }
  call.answer(call.injected);
  lock->value = -1;
}

int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got) {
  Counted call("readAt");
  *got = 0;
  Handle* handle = nullptr;
  if (!call.holds(file, &handle))
    return call.answered();
  const std::string& bytes = handle->node->bytes;
  if (offset < bytes.size()) {
    *got = std::min<std::size_t>(size, bytes.size() - offset);
    bytes.copy(static_cast<char*>(buffer), *got, offset);
  }
  return call.answer(0);
}

int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored) {
  Counted call("writeAt");
  *stored = 0;
  Handle* handle = nullptr;
  if (!call.holds(file, &handle, Fault::storesPart))
    return call.answered();
  if (handle->readOnly)
    return call.answer(162);  // as the system refuses it (EBADF)
  std::size_t taken = storedUnder(call.injected, size);
  if (taken > 0)
    writeBytes(handle->node.get(), offset, static_cast<const char*>(buffer),
               taken);
  *stored = taken;
  return call.answer(call.injected);
}

int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied) {
  Counted call("copyStart");
  *copied = 0;
  if (call.processGone()) {
    *copied = length;
    return 0;
  }
  Handle* source = nullptr;
  Handle* target = nullptr;
  if (!call.holds(from, to, &source, &target, Fault::storesPart))
    return call.answered();
  if (target->readOnly)
    return call.answer(162);  // as the system refuses it (EBADF)
  // As many as the source holds: a shortened source gives fewer.
  std::size_t available = static_cast<std::size_t>(
      std::min<std::uint64_t>(length, source->node->bytes.size()));
  std::size_t taken = storedUnder(call.injected, available);
  if (taken > 0) {
    std::string bytes = source->node->bytes.substr(0, taken);
    writeBytes(target->node.get(), 0, bytes.data(), taken);
  }
  *copied = taken;
  return call.answer(call.injected);
}

void preferLargePages(void*, std::size_t) {}

// The disks in memory keep nothing back.
std::uint64_t roomComingBack(const AnyName&, std::uint64_t freed) {
  return freed;
}

std::string hostNameOf(const std::string& dosName) {
  std::string path;
  return resolveDosName(dosName, &path) == 0 ? path : dosName;
}

// The host in memory has no system of its own to give a reason.
void systemReasonFor(int, char* reason, std::size_t size) {
  if (size != 0)
    reason[0] = 0;
}

void startWriteBack(FileHandle file, std::uint64_t, std::uint64_t) {
  Counted call("startWriteBack");
  if (call.processGone())
    return;
  call.recordHandle(file);
  call.answer(call.injected);
}

int syncFile(FileHandle file) {
  Counted call("syncFile");
  Handle* handle = nullptr;
  if (!call.holds(file, &handle))
    return call.answered();
  return call.answer(0);
}

int closeFile(FileHandle file) {
  Counted call("closeFile");
  if (call.processGone())
    return 0;
  // A failed close still closes.
  if (call.recordHandle(file) == nullptr)
    return call.answer(162);
  handles.erase(file.value);
  return call.answer(call.injected);
}

int removeName(const AnyName& name) {
  Counted call("removeName");
  Found at;
  if (!call.findsName(name.text, &at))
    return call.answered();
  if (at.node->kind == Kind::directory)
    return call.answer(5);
  unlink(at);
  return call.answer(0);
}

int copyAttributes(FileHandle from, FileHandle to) {
  Counted call("copyAttributes");
  Handle* source = nullptr;
  Handle* target = nullptr;
  if (!call.holds(from, to, &source, &target))
    return call.answered();
  target->node->mode = source->node->mode;
  return call.answer(0);
}

int renameOver(const AnyName& fromName, const AnyName& toName) {
  Counted call("renameOver");
  Found from, to;
  if (!call.findsNames(fromName.text, toName.text, &from, &to))
    return call.answered();
  if (to.name.empty())
    return call.answer(5);
  if (from.node->device != to.directory->device)
    return call.answer(17);
  if (to.node == from.node)
    return call.answer(0);
  if (to.node != nullptr && to.node->kind == Kind::directory)
    return call.answer(5);
  if (to.node != nullptr)
    unlink(to);
  link(to, from.node);
  unlink(from);
  return call.answer(0);
}

int linkFile(FileHandle file, const HostPath& newName) {
  Counted call("linkFile");
  Handle* handle = nullptr;
  Found name;
  if (!call.holds(file, &handle) || !call.findsWay(newName.text, &name))
    return call.answered();
  if (name.node != nullptr)
    return call.answer(80);
  if (handle->node->device != name.directory->device)
    return call.answer(162);
  link(name, handle->node);
  return call.answer(0);
}

int makePrivateDirectory(const HostPath& path) {
  Counted call("makePrivateDirectory");
  Found at;
  if (!call.findsWay(path.text, &at))
    return call.answered();
  if (at.node != nullptr)
    return call.answer(80);
  if (at.name.empty())
    return call.answer(5);
  NodePointer node = newNode(Kind::directory, at.directory->device);
  node->mode = 0700;
  link(at, node);
  return call.answer(0);
}

// The run is every file's owner here: the mode alone tells a private one.
int inspectPrivateDirectory(const HostPath& path, bool* isPrivate) {
  Counted call("inspectPrivateDirectory");
  Found at;
  if (!call.findsName(path.text, &at))
    return call.answered();
  *isPrivate = at.node->kind == Kind::directory && at.node->mode == 0700;
  return call.answer(0);
}

int removeDirectory(const HostPath& path) {
  Counted call("removeDirectory");
  Found at;
  if (!call.findsName(path.text, &at))
    return call.answered();
  if (at.node->kind != Kind::directory || !at.node->entries.empty())
    return call.answer(5);
  unlink(at);
  return call.answer(0);
}

int namesStartingWith(const HostPath& directoryName, const std::string& prefix,
                      std::vector<std::string>* names) {
  Counted call("namesStartingWith");
  Found at;
  if (!call.findsTarget(directoryName.text, &at))
    return call.answered();
  if (at.node->kind != Kind::directory)
    return call.answer(3);
  names->clear();
  for (const auto& [name, node] : at.node->entries) {
    if (name.starts_with(prefix))
      names->push_back(name);
  }
  return call.answer(0);
}

int exchangeNames(const HostPath& oneName, const HostPath& otherName) {
  Counted call("exchangeNames");
  Found one, other;
  if (!call.findsNames(oneName.text, otherName.text, &one, &other))
    return call.answered();
  if (other.node == nullptr)
    return call.answer(missingCode(other.path));
  if (one.directory->device != other.directory->device)
    return call.answer(17);
  std::swap(one.directory->entries[one.name],
            other.directory->entries[other.name]);
  return call.answer(0);
}

int renameWithoutReplacing(const HostPath& fromName, const HostPath& toName) {
  Counted call("renameWithoutReplacing");
  Found from, to;
  if (!call.findsNames(fromName.text, toName.text, &from, &to))
    return call.answered();
  if (to.node != nullptr)
    return call.answer(80);
  if (to.name.empty())
    return call.answer(5);
  if (from.node->device != to.directory->device)
    return call.answer(17);
  link(to, from.node);
  unlink(from);
  return call.answer(0);
}

int removeReplacedName(const HostPath& path) {
  Counted call("removeReplacedName");
  Found at;
  if (!call.findsName(path.text, &at))
    return call.answered();
  if (at.node->kind == Kind::directory)
    return call.answer(5);
  unlink(at);
  return call.answer(0);
}

bool renameNeedsTargetReleased() {
  return false;
}

bool nameExists(const std::string& path) {
  Found at;
  return find(path, &at) == 0 && at.node != nullptr;
}

int listDirectory(const std::string& directory, EntryMatch* match) {
  Found at;
  if (int code = find(directory, &at, Last::followed))
    return code;
  if (at.node == nullptr)
    return 2;
  if (at.node->kind != Kind::directory)
    return 3;
  for (const auto& [name, node] : at.node->entries)
    offerEntry(match, name.c_str());
  return 0;
}

int checkMayCreate(const AnyName& name) {
  Counted call("checkMayCreate");
  std::string path;
  if (!call.resolves(name.text, &path))
    return call.answered();
  if (call.injected)
    return call.answer(call.injected);
  NodePointer directory = nodeAt(parentOf(path));
  return call.answer(
      directory != nullptr && directory->kind == Kind::directory ? 0 : 3);
}

int checkMayRemove(const AnyName& name) {
  Counted call("checkMayRemove");
  std::string path;
  if (!call.resolves(name.text, &path))
    return call.answered();
  return call.answer(call.injected);
}

int checkMayCopyAttributes(FileHandle file) {
  Counted call("checkMayCopyAttributes");
  Handle* handle = nullptr;
  if (!call.holds(file, &handle))
    return call.answered();
  return call.answer(0);
}

// No file of the machine is ever held against a rename.
int checkMayReplace(const HostPath& path) {
  Counted call("checkMayReplace");
  Found at;
  if (!call.findsName(path.text, &at))
    return call.answered();
  return call.answer(0);
}

// The machine's volumes never fill up.
int freeSpaceFor(const AnyName& name, std::uint64_t* bytes) {
  Counted call("freeSpaceFor");
  Found at;
  if (!call.findsWay(name.text, &at))
    return call.answered();
  *bytes = UINT64_MAX;
  return call.answer(0);
}

int syncDirectoryOf(const std::string& dosName) {
  Counted call("syncDirectoryOf");
  Found at;
  if (!call.findsTarget(dosName, &at))
    return call.answered();
  return call.answer(0);
}

}  // namespace host

// --- Memory ------------------------------------------------------------------
//
// Every form of the global operator new and delete is replaced for the whole
// test program, the aligned ones too (the roster's index is aligned to cache
// lines). Each block carries a header just before it; the blocks the program
// asks for during a process stand in a list, so that what a stopped process
// leaves (a roster that no one frees, as nothing does when a process ends)
// stays reachable and is no leak to the leak checker.

namespace {

struct BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  void* start;  // what malloc gave
  bool fromProcess;
};

BlockHeader* processBlocks = nullptr;

void* failed(bool nothrow) {
  if (nothrow)
    return nullptr;
  throw std::bad_alloc();
}

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  bool counted = counting() && hostDepth == 0;
  if (counted) {
    ++hostDepth;
    fakeHost.allocations.push_back(
        {size, fakeHost.calls.size(), fakeHost.console.size(), nothrow});
    --hostDepth;
    std::size_t n = fakeHost.allocations.size();
    std::uint64_t from = process.failAllocationAt;
    if (from != 0 && (n == from || (process.allocationsGone && n > from)))
      return failed(nothrow);
  }
  alignment = std::max(alignment, alignof(std::max_align_t));
  std::size_t extra = sizeof(BlockHeader) + alignment;
  void* start = size > SIZE_MAX - extra ? nullptr : std::malloc(size + extra);
  if (start == nullptr)
    return failed(nothrow);
  std::uintptr_t block = reinterpret_cast<std::uintptr_t>(start) +
                         sizeof(BlockHeader) + alignment - 1;
  block -= block % alignment;
  BlockHeader* header = reinterpret_cast<BlockHeader*>(block) - 1;
  header->start = start;
  header->fromProcess = counted;
  header->previous = nullptr;
  header->next = nullptr;
  if (counted) {
    header->next = processBlocks;
    if (processBlocks != nullptr)
      processBlocks->previous = header;
    processBlocks = header;
  }
  return reinterpret_cast<void*>(block);
}

void deallocate(void* block) noexcept {
  if (block == nullptr)
    return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->fromProcess) {
    if (header->previous != nullptr)
      header->previous->next = header->next;
    else
      processBlocks = header->next;
    if (header->next != nullptr)
      header->next->previous = header->previous;
  }
  std::free(header->start);
}

constexpr std::size_t plain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t sizeOf(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, plain, false);
}
void* operator new[](std::size_t size) {
  return allocate(size, plain, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, plain, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, plain, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, sizeOf(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, sizeOf(alignment), false);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocate(size, sizeOf(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate(size, sizeOf(alignment), true);
}
void operator delete(void* block) noexcept {
  deallocate(block);
}
void operator delete[](void* block) noexcept {
  deallocate(block);
}
void operator delete(void* block, std::size_t) noexcept {
  deallocate(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  deallocate(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  deallocate(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  deallocate(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  deallocate(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  deallocate(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  deallocate(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  deallocate(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  deallocate(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  deallocate(block);
}

#include "host/posix_way.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "host/dos_names.h"
#include "host/posix_errors.h"

namespace host {
namespace {

// As many links as the system itself follows in one name.
constexpr int linksAtMost = 40;

// The tags and the write permission of an access list as the system stores
// it in the attribute: a version word, then entries of tag, permissions
// and id.
constexpr std::uint16_t aclUser = 0x02;
constexpr std::uint16_t aclGroupObject = 0x04;
constexpr std::uint16_t aclGroup = 0x08;
constexpr std::uint16_t aclMask = 0x10;
constexpr std::uint16_t aclWrite = 0x02;
constexpr std::size_t aclHeader = 4;
constexpr std::size_t aclEntry = 8;

int openPinned(int directory, const char* name, int* fd) {
  *fd = untilDone([&] {
    return ::openat(directory, name,
                    O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  });
  return *fd < 0 ? codeFromErrno(errno) : 0;
}

std::uint32_t littleEndian(const unsigned char* bytes, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// Whether the access list of the open directory lets anyone but its owner
// and the system's group make or remove names in it; nothing when it has
// none (its mode then tells).
std::optional<bool> accessListLetsOthersWrite(int opened,
                                              const struct stat& info) {
  const char* attribute = "system.posix_acl_access";
  ssize_t size = ::fgetxattr(opened, attribute, nullptr, 0);
  std::vector<unsigned char> list(size > 0 ? std::size_t(size) : 0);
  if (size > 0)
    size = ::fgetxattr(opened, attribute, list.data(), list.size());
  if (size <= 0)
    return std::nullopt;
  bool othersWrite = false;
  bool maskWrites = true;
  for (std::size_t at = aclHeader; at + aclEntry <= std::size_t(size);
       at += aclEntry) {
    auto tag = littleEndian(&list[at], 2);
    bool writes = (littleEndian(&list[at + 2], 2) & aclWrite) != 0;
    auto id = littleEndian(&list[at + 4], 4);
    if (tag == aclMask)
      maskWrites = writes;
    else if ((tag == aclUser || tag == aclGroup) && id != 0)
      othersWrite |= writes;
    else if (tag == aclGroupObject && info.st_gid != 0)
      othersWrite |= writes;
  }
  return othersWrite && maskWrites;
}

// Whether anyone but the system's account may make or remove names in the
// pinned directory: everyone, a group other than the system's, or someone
// its access list names. The list is read through an ordinary open of the
// very directory pinned.
bool othersMayWrite(int directory, const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0)
    return true;
  int opened = untilDone([&] {
    return ::openat(directory, ".",
                    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  });
  std::optional<bool> listed;
  if (opened >= 0) {
    listed = accessListLetsOthersWrite(opened, info);
    ::close(opened);
  }
  if (listed)
    return *listed;
  return (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
}

void meetOwner(WayOfName* way, const struct stat& info) {
  if (way == nullptr || way->meetsAccount || info.st_uid == 0)
    return;
  way->meetsAccount = true;
  way->account = info.st_uid;
  way->accountGroup = info.st_gid;
}

// A directory on the way; `own` for the one that holds the name.
void noteDirectory(WayOfName* way, int directory, const struct stat& info,
                   bool own) {
  if (way == nullptr)
    return;
  meetOwner(way, info);
  if (info.st_uid != 0 || !othersMayWrite(directory, info))
    return;
  bool sticky = (info.st_mode & S_ISVTX) != 0;
  if (!sticky)
    way->othersMayChangeTheWay = true;
  else if (own)
    way->othersMayMakeNamesBeside = true;
}

// The entry of the directory that the part names: itself where it is there,
// else the entry equal to it without regard to case (see dos_names.h). A
// directory that may not be listed holds no match.
int matchEntry(int directory, const std::string& part, Located* at) {
  at->name = part;
  at->exists =
      ::fstatat(directory, part.c_str(), &at->info, AT_SYMLINK_NOFOLLOW) == 0;
  if (at->exists || errno != ENOENT)
    return at->exists ? 0 : codeFromErrno(errno);
  int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that is gone or may not be listed holds no match; any other
  // failure to read it (no descriptor left, an input/output error) is its
  // code, so that it is not taken for a missing file.
  if (listed < 0)
    return errno == ENOENT || errno == ENOTDIR || errno == EACCES ||
                   errno == EPERM
               ? 0
               : codeFromErrno(errno);
  EntryMatch match;
  match.part = part;
  if (int code = eachEntry(
          listed, [&](const char* entry) { offerEntry(&match, entry); }))
    return code;
  if (!match.found)
    return 0;
  at->name = match.entry;
  at->exists = ::fstatat(directory, at->name.c_str(), &at->info,
                         AT_SYMLINK_NOFOLLOW) == 0;
  return at->exists || errno == ENOENT ? 0 : codeFromErrno(errno);
}

// Notes the parents of the pinned directory `at`, whose information is
// `below`, on the way, from the root down: the root is its own parent.
int noteParents(WayOfName* way, int at, const struct stat& below) {
  int parent;
  if (int code = openPinned(at, "..", &parent))
    return code;
  struct stat info;
  int code = ::fstat(parent, &info) == 0 ? 0 : codeFromErrno(errno);
  bool root =
      code == 0 && info.st_dev == below.st_dev && info.st_ino == below.st_ino;
  if (code == 0 && !root && (code = noteParents(way, parent, info)) == 0)
    noteDirectory(way, parent, info, false);
  ::close(parent);
  return code;
}

// Opens the working directory pinned; with `way`, its parents up to the
// root are its way, noted from the root down.
int pinWorkingDirectory(WayOfName* way, int* directory) {
  if (int code = openPinned(AT_FDCWD, ".", directory))
    return code;
  if (way == nullptr)
    return 0;
  struct stat info;
  int code = ::fstat(*directory, &info) == 0 ? 0 : codeFromErrno(errno);
  if (code == 0)
    code = noteParents(way, *directory, info);
  if (code != 0)
    ::close(*directory);
  return code;
}

std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The walk's state: the directory reached, pinned, and the parts still to
// walk, a link's target in front of the rest.
struct Walk {
  int directory = -1;
  struct stat info = {};
  std::deque<std::string> parts;
  int links = 0;
  WayOfName* way = nullptr;
};

// Leaves the directory reached for `next`, pinned already; the one left is
// on the way.
int stepInto(Walk* walk, int next) {
  noteDirectory(walk->way, walk->directory, walk->info, false);
  ::close(walk->directory);
  walk->directory = next;
  return ::fstat(next, &walk->info) == 0 ? 0 : codeFromErrno(errno);
}

// Reads the link at the entry and puts its target's parts in front: a
// target from the root is walked from the root again.
int takeLink(Walk* walk, const Located& entry) {
  meetOwner(walk->way, entry.info);
  if (++walk->links > linksAtMost)
    return notedCode(ELOOP, 3);
  char target[PATH_MAX];
  ssize_t size =
      ::readlinkat(walk->directory, entry.name.c_str(), target, sizeof target);
  if (size < 0)
    return codeFromErrno(errno);
  if (size == 0 || std::size_t(size) == sizeof target)
    return notedCode(ENAMETOOLONG, 3);
  std::string text(target, std::size_t(size));
  std::deque<std::string> parts = partsOf(text);
  walk->parts.insert(walk->parts.begin(), parts.begin(), parts.end());
  if (text[0] != '/')
    return 0;
  int root;
  if (int code = openPinned(AT_FDCWD, "/", &root))
    return code;
  return stepInto(walk, root);
}

// One part of the walk; `*ended` once the name's own entry is reached.
int walkPart(Walk* walk, bool followLast, Located* at, bool* ended) {
  std::string part = std::move(walk->parts.front());
  walk->parts.pop_front();
  bool last = walk->parts.empty();
  if (part.empty() || part == "." || part == "..") {
    if (part == "..") {
      int next;
      if (int code = openPinned(walk->directory, "..", &next))
        return code;
      if (int code = stepInto(walk, next))
        return code;
    }
    if (last) {
      at->name = ".";
      at->exists = true;
      at->info = walk->info;
      *ended = true;
    }
    return 0;
  }
  if (int code = matchEntry(walk->directory, part, at))
    return code;
  if (!at->exists) {
    *ended = last;
    return last ? 0 : notedCode(ENOENT, 3);
  }
  if (S_ISLNK(at->info.st_mode) && (!last || followLast))
    return takeLink(walk, *at);
  if (last) {
    *ended = true;
    return 0;
  }
  if (!S_ISDIR(at->info.st_mode))
    return notedCode(ENOTDIR, 3);
  int next;
  if (int code = openPinned(walk->directory, at->name.c_str(), &next))
    return code;
  return stepInto(walk, next);
}

// The directory part of the host path (empty for the working directory) and
// its last part.
void splitPath(std::string_view path, std::string_view* directory,
               std::string_view* last) {
  std::size_t slash = path.find_last_of('/');
  *directory = slash == std::string_view::npos ? std::string_view()
               : slash == 0                    ? path.substr(0, 1)
                                               : path.substr(0, slash);
  *last = slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int walkPath(const std::string& path, bool followLast, WayOfName* way,
             Located* at) {
  Walk walk;
  walk.way = way;
  walk.parts = partsOf(path);
  int code = path[0] == '/' ? openPinned(AT_FDCWD, "/", &walk.directory)
                            : pinWorkingDirectory(way, &walk.directory);
  if (code != 0)
    return code;
  if (::fstat(walk.directory, &walk.info) != 0)
    code = codeFromErrno(errno);
  bool ended = false;
  while (code == 0 && !ended)
    code = walkPart(&walk, followLast, at, &ended);
  if (code != 0) {
    ::close(walk.directory);
    return code;
  }
  noteDirectory(way, walk.directory, walk.info, true);
  if (at->exists)
    meetOwner(way, at->info);
  at->directory = walk.directory;
  return 0;
}

int locate(const std::string& dosName, bool followLast, Located* at) {
  // A name that is already a host path (the run's own names beside a log
  // are made so) is taken as it stands: building it again asks for memory,
  // and the removal of the run's own file after a failure must not.
  std::string built;
  if (dosName[0] != '/') {
    if (int code = hostPathAsBuilt(dosName, &built))
      return code;
  }
  const std::string& path = dosName[0] == '/' ? dosName : built;
  std::string_view directory, last;
  splitPath(path, &directory, &last);
  int fd;
  if (int code = openedDirectoryAt(directory, &fd))
    return code;
  if (last.empty() || last == "." || last == "..")
    return walkPath(path, followLast, nullptr, at);
  // The last part ends the path, so it is a name the system can take; it
  // outlives the call only where it is part of the name as given.
  if (&path == &dosName &&
      ::fstatat(fd, last.data(), &at->info, AT_SYMLINK_NOFOLLOW) == 0) {
    at->exists = true;
    at->given = last.data();
  } else if (int code = matchEntry(fd, std::string(last), at)) {
    return code;
  }
  if (at->exists && followLast && S_ISLNK(at->info.st_mode))
    return walkPath(path, true, nullptr, at);
  at->directory = fd;
  at->ownsDirectory = false;
  return 0;
}

Located::~Located() {
  if (ownsDirectory && directory >= 0)
    ::close(directory);
}

std::string pathOf(const Located& at) {
  char buffer[PATH_MAX];
  std::string link = at.directory == AT_FDCWD
                         ? std::string("/proc/self/cwd")
                         : "/proc/self/fd/" + std::to_string(at.directory);
  ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer);
  std::string directory(buffer, size > 0 ? std::size_t(size) : 0);
  std::string name = entryOf(at);
  if (name == ".")
    return directory;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

int examineWay(const std::string& dosName, bool followLastLink,
               WayOfName* way) {
  *way = WayOfName{};
  std::string path;
  if (int code = hostPathAsBuilt(dosName, &path))
    return code;
  Located at;
  if (int code = walkPath(path, followLastLink, way, &at))
    return code;
  way->at = !at.exists                 ? NameAt::nothing
            : S_ISREG(at.info.st_mode) ? NameAt::plainFile
            : S_ISDIR(at.info.st_mode) ? NameAt::directory
                                       : NameAt::other;
  return 0;
}

}  // namespace host

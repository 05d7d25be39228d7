// All that quorvex asks of the operating system. Each host defines these in
// files of its own, one a concern (posix_*.cpp, windows_*.cpp), whose helper
// headers the rest of the program never includes; nothing here names a type
// of either host. The rules of using them (what is locked, what may be
// removed, that a file marked read-only is kept, when a file may take a log's
// place) are the data layer's, the same on every host.
//
// Every file call returns 0 or a DOS-style error code and never throws. File
// names are given as the program builds them (DOS paths with '\', perhaps a
// drive letter, any case of letters); the host resolves them. A host path is
// of the other kind, and has a type of its own so that no call takes one
// kind for the other.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// --- The process ------------------------------------------------------------

// Records the arguments; called once, first thing in main. Before anything
// else it gives each closed standard stream the null device, so that no data
// file can take its place; when that cannot be done the process ends at once
// with 162. From here on a closed pipe and a file-size limit make writes
// fail instead of ending the process.
void startProcess(int argc, char** argv);

// The command tail, whole: the arguments after the program name joined by
// single blanks (or the host's real tail). The run cuts it as DOS did.
std::string commandTail();

// The environment entry at `index` in stored order ("NAME=value", byte for
// byte); false past the last entry. Asked for in order from 0, and none after
// the first false.
bool environmentEntry(std::size_t index, std::string* entry);

// Ends the process with `status`, once the space of a log replaced a moment
// ago is given back; nothing of the run runs after it.
[[noreturn]] void exitProcess(int status);

// Runs body(context) on a thread of its own, detached, on which neither the
// break key nor the host's break request is ever taken: they stay the main
// thread's. False when the host gives the run no second thread.
bool startSecondThread(void (*body)(void*), void* context);

// --- Console ----------------------------------------------------------------

// True when the console (standard error) is a terminal: screen mode.
bool consoleIsTerminal();

// The terminal's width in columns, 80 when it cannot be read.
int terminalWidth();

// Writes bytes to standard error, all of them. Once a break was requested, a
// console that takes nothing for a moment is given up: its reader has
// stopped, and the stop must not wait for it.
void writeConsole(const char* bytes, std::size_t size);

// Milliseconds from some fixed moment, never going back.
std::uint64_t monotonicMilliseconds();

// Writes bytes to standard output, all of them; after a break, as for the
// console.
void writeStandardOutput(const char* bytes, std::size_t size);

// The host's own line end for line mode ("\n" on POSIX, "\r\n" on Windows).
std::string_view lineModeLineEnd();

// Turns off the terminal's own echo of the break key, so that the run's "^C"
// shows once; restoreTerminal puts the settings back.
void suppressBreakEcho();
void restoreTerminal();

// Discards keystrokes typed but not yet read.
void discardWaitingKeystrokes();

// --- Break key and the host's break request ---------------------------------

// From here on the break key (Ctrl-C) sets *breakKey and the host's own break
// request (the job being stopped, the terminal gone) sets *hostBreak, and
// nothing else. A break the run was started with ignored stays ignored. The
// quit signal (where the host has one) puts the terminal's settings back,
// then ends the process as it would have.
void installBreakHandlers(volatile std::sig_atomic_t* breakKey,
                          volatile std::sig_atomic_t* hostBreak);

// Puts back the handlers that were there before installBreakHandlers.
void removeBreakHandlers();

// --- Explaining a failure ---------------------------------------------------

// The name the host gives its file system for `dosName` (on POSIX the path it
// resolves to, as far as it resolves; the name as built where it does not).
std::string hostNameOf(const std::string& dosName);

// The system's reason for the last failure of a call on this thread that
// gave `code`, in the system's own words of its C locale, put into `reason`
// (size bytes at most, NUL included); empty when that failure gave another
// code or none was the system's, so that a code the run made itself is
// never put in the words of an older failure.
void systemReasonFor(int code, char* reason, std::size_t size);

// --- Files ------------------------------------------------------------------

struct FileHandle {
  std::intptr_t value = -1;
};

// A host path is a name as the host's own file system gives it (what
// finalNameOf answers), or one the run builds from it beside a log; no host
// resolves it again.
struct HostPath {
  std::string text;
};

// A call that takes either kind of name takes it so. The host resolves both
// alike: a host path, whose names are the file system's own, leads to
// itself. A DOS name held in a record's array is copied into a string of its
// own; any other is only referred to.
struct AnyName {
  AnyName(const std::string& dosName) : text(dosName) {}
  AnyName(const char* dosName) : copy(dosName), text(copy) {}
  AnyName(const HostPath& path) : text(path.text) {}
  AnyName(const AnyName&) = delete;
  std::string copy;
  const std::string& text;
};

// What identifies a file and its content: another program that writes to it
// changes the length or the modification time; one that puts another file
// at its name changes the identity.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
  std::uint64_t length = 0;
  std::uint64_t allocated = 0;  // what it takes of its disk, in bytes
  std::int64_t modified = 0;
  std::uint64_t links = 1;  // the names the file has
  bool readOnly = false;    // marked so: no one may write to it
};

// What a name holds, without following a link there: a link is other.
enum class NameKind { plainFile, other };

// For reading only, openExisting is still refused what an open for writing
// would be (a file the process may not write, a read-only file system): a dry
// run meets the real run's codes, and yet no file system is given cause to
// change the file (an overlay copies a file opened for writing upwards).
enum class FileAccess { readAndWrite, readOnly };

// Opens an existing file. Codes: 2, 3, 4, 5 (also a directory or another
// kind of non-regular file), 150 and up. `stamp` receives the file's
// identity, length and time, and whether it is marked read-only: the data
// layer refuses such a file, which the host opens where the system lets it
// (root on POSIX).
int openExisting(const std::string& dosName, FileAccess access,
                 FileHandle* file, FileStamp* stamp);

// --- The account a run acts as ---------------------------------------------

// What is at a name once the links there are followed.
enum class NameAt { nothing, plainFile, directory, other };

// What the way to a name tells of who may change it: every directory from
// the root (for a name in the working directory, that directory and each
// of its parents), every link on the way, and what is at the name.
struct WayOfName {
  // The first account other than the system's own that owns any of them,
  // with the group of what it owns there.
  bool meetsAccount = false;
  std::uint32_t account = 0;
  std::uint32_t accountGroup = 0;
  // A directory on the way that only the system's account owns, yet others
  // may write (a group other than its own, everyone, or a user or group its
  // access list names), and that is not sticky: they may put anything at
  // the names of the way.
  bool othersMayChangeTheWay = false;
  // The name's own directory is one such, but sticky: others cannot take
  // the names in it, but may make names of their own there.
  bool othersMayMakeNamesBeside = false;
  NameAt at = NameAt::nothing;
};

// Walks the way to the name without letting the system follow anything
// unchecked: a link is read and its target walked the same way. A link at
// the name itself is followed only with `followLastLink`. Codes as for
// openExisting (a missing file is no failure here: `at` tells).
int examineWay(const std::string& dosName, bool followLastLink, WayOfName* way);

// Whether the process may take the rights of any account (root on POSIX).
bool mayActAsAnyAccount();

// From here on the process has the rights of `account` and no more: its
// user, its own group (or `group` where the system does not know the
// account) and its further groups, for good.
int actAsAccount(std::uint32_t account, std::uint32_t group);

// Opens what the name holds, never following a link there, only to look at
// it and to test its lock: a plain file that may be read. Codes as for
// openExisting.
int openToInspect(const AnyName& name, FileHandle* file);

// Creates a new file that only its owner may use (whatever the umask), open
// for reading and writing. 80 when something is at the name already, a link
// included (never followed).
int createExclusive(const AnyName& name, FileHandle* file);

// What the name holds now: 2 when nothing, else its kind and the stamp of
// the name itself (a link is not followed).
int inspectName(const AnyName& name, NameKind* kind, FileStamp* stamp);

// The stamp of the file the name leads to, through links.
int stampOfName(const AnyName& name, FileStamp* stamp);

int stampOfFile(FileHandle file, FileStamp* stamp);

// The host path of the file itself, through links: a replacement goes there,
// so that a link at the name stays a link.
int finalNameOf(const std::string& dosName, HostPath* finalName);

// Takes an exclusive lock on the open file for this process, without
// waiting: 32 when another process holds it. The lock stays, through a
// handle of its own, until releaseLock or the end of the process (which a
// killed process reaches too), whatever happens to `file`.
int lockFile(FileHandle file, FileHandle* lock);
void releaseLock(FileHandle* lock);

// Reads up to `size` bytes at `offset`; `got` is less than `size` only at the
// end of the file.
int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got);

// Writes `size` bytes at `offset`. When the file system takes fewer (a full
// disk), returns 101 and `stored` tells how many stayed in the file.
int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored);

// Copies `length` bytes from `from` at offset 0 to the start of `to`, within
// the system where it can. `copied` tells how many arrived; a full disk is
// 101, as for writeAt.
int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied);

// Asks the system to start writing this part of the file to its disk now,
// without waiting, so that the disk works while the program goes on. Only a
// hint; it cannot fail.
void startWriteBack(FileHandle file, std::uint64_t offset,
                    std::uint64_t length);

// Makes what was written to the file durable on its disk.
int syncFile(FileHandle file);

int closeFile(FileHandle file);

// Removes the name itself, whatever it holds but a directory (a link goes,
// not its file). Codes: 2, 3, 5 (not permitted here), 150 and up.
int removeName(const AnyName& name);

// Gives `to` the permissions, owner and group of `from` (on Windows its
// attributes and security), and every extended attribute and access list.
// 5 when the run may not give it any of them.
int copyAttributes(FileHandle from, FileHandle to);

// Puts the file at `fromName` in the place of `toName` in one step: at every
// instant `toName` holds either its old file or the new one. 17 when the
// two are not on one volume.
int renameOver(const AnyName& fromName, const AnyName& toName);

// Gives the open file the further name `newName`, made from the file itself,
// not from a name that may lead elsewhere by now. 80 when something is at
// `newName` already.
int linkFile(FileHandle file, const HostPath& newName);

// Whether a file that is open keeps another from being put in its place:
// where it does, a target's lock must go a moment before the rename.
bool renameNeedsTargetReleased();

// What a dry run foresees without changing anything: whether this process
// may create a file in the directory of `name` (0, or the code the
// creation would meet: 2 also for a working directory removed under the
// process), remove one there, and give a new file the owner and group of
// `file` (0 or 5).
int checkMayCreate(const AnyName& name);
// Whether this process may remove what is at the name (0, or 5): in a
// directory with the sticky bit only the owner of the file or of the
// directory may, and a directory or file marked append-only or immutable
// keeps it.
int checkMayRemove(const AnyName& name);
int checkMayCopyAttributes(FileHandle file);
// Whether a rename may put another file in the place of the file at the
// name now: 5 where another program holds it open in a way that forbids it
// (on Windows, one that may write to it or does not share its deletion), or
// where the directory or the file is marked so that the name may not change
// (on POSIX, append-only or immutable); 0 where the host has no such thing.
// Made by the real run before it changes anything, and by a dry run.
int checkMayReplace(const HostPath& path);
// How many bytes of file content the file system of the directory of
// `name` can still take from this process, in whole blocks, not counting
// what it keeps back for root; the largest number where it does not tell.
int freeSpaceFor(const AnyName& name, std::uint64_t* bytes);

// How much of `freed` bytes, given back by files removed in the directory of
// `name`, this process could then use: on a file system that keeps
// blocks back for root, a freed block first refills that reserve, and
// whether the reserve is whole the system tells only while room is left
// (0 when it cannot be told, or the room cannot be read).
std::uint64_t roomComingBack(const AnyName& name, std::uint64_t freed);
// Makes the directory entry of the file durable (after a replacement).
int syncDirectoryOf(const std::string& dosName);

// --- The run's private directories ----------------------------------------
//
// A cleaned file is made ready for a log's place in a directory of the run's
// own beside the log, where no one else can reach it by name, and only then
// exchanged with the log.

// Makes the directory at the name for this process's user alone (0700,
// whatever the umask), and removes at once the access lists it inherited
// from its parent. 80 when something is at the name already: an existing
// name is never taken over.
int makePrivateDirectory(const HostPath& path);

// Whether the name holds, itself and not through a link, a directory of this
// process's user that no one else may use: the only kind the run takes for
// one it made. `isPrivate` false for anything else at the name; 2 when
// nothing is there.
int inspectPrivateDirectory(const HostPath& path, bool* isPrivate);

// Removes the directory at the name; 5 when it is not empty.
int removeDirectory(const HostPath& path);

// The names in the directory `directoryName` that begin with `prefix`, byte
// for byte.
int namesStartingWith(const HostPath& directoryName, const std::string& prefix,
                      std::vector<std::string>* names);

// Exchanges what the two names hold, in one step, links as they are: at
// every instant each name holds one of the two. 1 where the system does not
// offer it, 17 across volumes.
int exchangeNames(const HostPath& oneName, const HostPath& otherName);

// Moves the file at `fromName` to `toName` only where nothing is at `toName`
// (80 otherwise); 1 where the system does not offer that test in one step.
int renameWithoutReplacing(const HostPath& fromName, const HostPath& toName);

// Removes a name of a file the run has replaced, its last name perhaps;
// where the host can, the file's space is given back off the run's way, as
// renameOver gives back that of the file it replaces.
int removeReplacedName(const HostPath& path);

// Asks the system to back this block of memory with its largest pages where
// it has them: a large roster is looked up all over its index, and small
// pages make nearly every lookup miss the translation cache. Only a hint.
void preferLargePages(void* start, std::size_t bytes);

}  // namespace host

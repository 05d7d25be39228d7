// The Windows host's directories and the moves of names between them.
#include <windows.h>
// winternl.h comes after windows.h, which it needs.
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/windows_errors.h"
#include "host/windows_names.h"
#include "host/windows_text.h"

namespace host {
namespace {

// The rename that puts a file in the place of one that is open, where the
// system has it (Windows 10 and later, on NTFS): the handles on the old file
// stay on it. Made through a handle of the file that moves, by its NT name. The
// headers name its class only for a newer Windows than the program's.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool renameReplacingOpen(const std::wstring& from, const std::wstring& to) {
  if (!to.starts_with(L"\\\\?\\"))
    return false;
  HANDLE source =
      ::CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, shareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (source == INVALID_HANDLE_VALUE)
    return false;
  std::wstring ntName = L"\\??\\" + to.substr(4);
  DWORD nameBytes = static_cast<DWORD>(ntName.size() * sizeof(wchar_t));
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags =
      FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = nameBytes;
  std::copy(ntName.begin(), ntName.end(), rename->FileName);
  // The rename is flushed as MOVEFILE_WRITE_THROUGH would: it is on the disk
  // when the call returns.
  bool renamed =
      ::SetFileInformationByHandle(source, fileRenameInfoEx, rename,
                                   static_cast<DWORD>(buffer.size())) &&
      ::FlushFileBuffers(source);
  ::CloseHandle(source);
  return renamed;
}

}  // namespace

int renameOver(const AnyName& fromName, const AnyName& toName) {
  std::wstring from = windowsName(fromName.text);
  std::wstring to = windowsName(toName.text);
  // A file that another program holds to read or write is not replaced:
  // what it wrote later would go to the old file, and be lost. An open
  // that shares only removal tells so, and keeps every other program from
  // opening the file until it is closed; held across a rename that
  // replaces an open file, it leaves no moment in which one could.
  HANDLE held =
      ::CreateFileW(to.c_str(), FILE_READ_DATA, FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE &&
      ::GetLastError() == ERROR_SHARING_VIOLATION)
    return 5;
  bool renamed = held != INVALID_HANDLE_VALUE && renameReplacingOpen(from, to);
  if (held != INVALID_HANDLE_VALUE)
    ::CloseHandle(held);
  // Elsewhere (Wine, FAT, a share, an older Windows) the rename refuses an
  // open file, and another program may open the old one between the close
  // and the move. Write-through: the move is on the disk when it returns.
  if (renamed ||
      ::MoveFileExW(from.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return newNameCode(to);
}

bool renameNeedsTargetReleased() {
  // The rename holds the log alone, which the run's own lock would refuse.
  // So the lock goes a moment before the rename, and from then until the
  // rename is made a second run may take it; that run then finds the log
  // replaced at its own final check and stops with 32.
  return true;
}

// Windows keeps no blocks back for an administrator: whatever is freed is
// room for every account, as far as its quota lets it.
std::uint64_t roomComingBack(const AnyName&, std::uint64_t freed) {
  return freed;
}

int freeSpaceFor(const AnyName& given, std::uint64_t* bytes) {
  // A full name, so its directory ends at its last '\\', as the call wants.
  std::wstring name = windowsName(given.text);
  std::wstring directory = name.substr(0, name.find_last_of(L'\\') + 1);
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr))
    return lastCode();
  *bytes = available.QuadPart;
  return 0;
}

int syncDirectoryOf(const std::string&) {
  // The move was written through, and Windows has no flush of a directory
  // for a program to call.
  return 0;
}

// A directory that Windows makes inherits its parent's security, as every
// file the run makes there does: the private directory keeps a log's cleaned
// copy from no one who could not read the log's directory already.
int makePrivateDirectory(const HostPath& path) {
  // A name taken already is 80, as Windows' ERROR_ALREADY_EXISTS becomes.
  std::wstring name = windowsName(path.text);
  return ::CreateDirectoryW(name.c_str(), nullptr) ? 0 : newNameCode(name);
}

int inspectPrivateDirectory(const HostPath& path, bool* isPrivate) {
  DWORD attributes = ::GetFileAttributesW(windowsName(path.text).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return lastCode();
  *isPrivate = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return 0;
}

int removeDirectory(const HostPath& path) {
  if (::RemoveDirectoryW(windowsName(path.text).c_str()))
    return 0;
  return ::GetLastError() == ERROR_DIR_NOT_EMPTY ? 5 : lastCode();
}

int namesStartingWith(const HostPath& directoryName, const std::string& prefix,
                      std::vector<std::string>* names) {
  names->clear();
  std::wstring pattern = windowsName(directoryName.text);
  while (!pattern.empty() &&
         (pattern.back() == L'\\' || pattern.back() == L'/'))
    pattern.pop_back();
  pattern += L"\\*";
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : lastCode();
  do {
    std::string name = bytesFromWide(entry.cFileName, bbsCodePage);
    if (name.starts_with(prefix))
      names->push_back(name);
  } while (::FindNextFileW(search, &entry));
  DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : codeFromWindowsError(error);
}

int exchangeNames(const HostPath&, const HostPath&) {
  return 1;  // Windows has no exchange of two names in one step
}

int renameWithoutReplacing(const HostPath& fromName, const HostPath& toName) {
  return ::MoveFileExW(windowsName(fromName.text).c_str(),
                       windowsName(toName.text).c_str(), MOVEFILE_WRITE_THROUGH)
             ? 0
             : lastCode();
}

int removeReplacedName(const HostPath& path) {
  return removeName(path);
}

}  // namespace host

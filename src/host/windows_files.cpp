// The Windows host's files: through the Win32 API, names in UTF-16.
// Windows' error numbers are DOS's, so most codes pass through.
#include <windows.h>
// winternl.h comes after windows.h, which it needs.
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "host/copy_through_program.h"
#include "host/host.h"
#include "host/windows_attributes.h"
#include "host/windows_errors.h"
#include "host/windows_names.h"
#include "host/windows_text.h"

namespace host {
namespace {

int lastWriteCode() {
  return writeCodeFromWindowsError(::GetLastError());
}

// Only plain files hold records: a device, a directory and a link at a name
// that is not to be followed are refused (5).
int openPlainFile(const std::string& dosName, DWORD access, DWORD flags,
                  FileHandle* file, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = ::CreateFileW(windowsName(dosName).c_str(), access, shareAll,
                                nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastCode();
  int code = ::GetFileType(handle) != FILE_TYPE_DISK       ? 5
             : !::GetFileInformationByHandle(handle, info) ? lastCode()
             : (info->dwFileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                 ? 5
                 : 0;
  if (code != 0) {
    ::CloseHandle(handle);
    return code;
  }
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

// Wine answers GetFinalPathNameByHandleW only for a path within MAX_PATH;
// the name of the handle's object, which it gives at any length, is then
// its DOS name after "\\??\\". Windows itself gives the final path at any
// length, and its object names are devices' ("\\Device\\..."): no fallback.
std::wstring objectPathOf(HANDLE file) {
  std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 65536);
  ULONG size = 0;
  if (!NT_SUCCESS(::NtQueryObject(file, ObjectNameInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &size)))
    return {};
  const UNICODE_STRING& name =
      reinterpret_cast<OBJECT_NAME_INFORMATION*>(buffer.data())->Name;
  std::wstring path(name.Buffer, name.Length / sizeof(wchar_t));
  if (!path.starts_with(L"\\??\\"))
    return {};
  path[1] = L'\\';
  path[2] = L'?';
  return path;
}

std::wstring finalPathOf(HANDLE file) {
  DWORD size = ::GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  std::wstring path(size, L'\0');
  if (size > 0)
    size =
        ::GetFinalPathNameByHandleW(file, path.data(), size, VOLUME_NAME_DOS);
  if (size == 0 || size >= path.size())
    return objectPathOf(file);
  path.resize(size);
  return path;
}

// Wine reads no volume for a handle whose file was renamed since it was
// opened. A rename never moves a file to another volume, so the volume of
// the name it was opened by is still its own, and the handle of that
// volume's root tells its serial. (GetVolumeInformationW would tell it too,
// but Wine writes a line of its own to standard error on the way.)
DWORD volumeSerialOf(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  if (info.dwVolumeSerialNumber != 0)
    return info.dwVolumeSerialNumber;
  std::wstring path = finalPathOf(file);
  std::wstring root(path.size() + 1, L'\0');
  if (path.empty() || !::GetVolumePathNameW(path.c_str(), root.data(),
                                            static_cast<DWORD>(root.size())))
    return 0;
  HANDLE volume =
      ::CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (volume == INVALID_HANDLE_VALUE)
    return 0;
  BY_HANDLE_FILE_INFORMATION rootInfo;
  DWORD serial = ::GetFileInformationByHandle(volume, &rootInfo)
                     ? rootInfo.dwVolumeSerialNumber
                     : 0;
  ::CloseHandle(volume);
  return serial;
}

FileStamp stampOf(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.device = volumeSerialOf(file, info);
  stamp.identity =
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.allocated = stamp.length;
  stamp.modified = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  stamp.links = info.nNumberOfLinks;
  stamp.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return stamp;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD chunkOf(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
}

// A handle on what the name holds, for its information only; a link at
// the name is opened itself when `followLink` is false.
int openForInformation(const std::wstring& name, bool followLink,
                       HANDLE* handle) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  *handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr,
                          OPEN_EXISTING, flags, nullptr);
  return *handle == INVALID_HANDLE_VALUE ? lastCode() : 0;
}

// Where the name's last part is, its directory followed to the end of any
// links: the final path that a file opened at the name itself has.
std::wstring finalPathOfName(const std::wstring& name) {
  DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  wchar_t* lastPart = nullptr;
  size = ::GetFullPathNameW(name.c_str(), size, full.data(), &lastPart);
  if (size == 0 || lastPart == nullptr)
    return {};
  HANDLE handle;
  if (openForInformation(std::wstring(full.data(), lastPart), true, &handle))
    return {};
  std::wstring path = finalPathOf(handle);
  ::CloseHandle(handle);
  if (path.empty())
    return {};
  if (path.back() != L'\\')
    path += L'\\';
  return path + lastPart;
}

// Wine shows a link to a file as the file itself, with no reparse point to
// tell it by, and a handle opened at the link without following it is on
// the file it leads to. Such a handle's file is not where the name is: the
// name holds a link, or leads elsewhere, and is not to be removed.
bool leadsElsewhere(const std::string& dosName, HANDLE opened) {
  std::wstring atName = finalPathOfName(windowsName(dosName));
  std::wstring file = finalPathOf(opened);
  return atName.empty() || file.empty() ||
         ::CompareStringOrdinal(atName.data(), static_cast<int>(atName.size()),
                                file.data(), static_cast<int>(file.size()),
                                TRUE) != CSTR_EQUAL;
}

int informationOf(HANDLE handle, FileStamp* stamp, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info))
    return lastCode();
  *stamp = stampOf(handle, info);
  *attributes = info.dwFileAttributes;
  return 0;
}

// What an open for reading and writing meets where one for reading alone
// does not: a program that holds the file and does not share its writing
// refuses the first only. Made for a moment with every sharing right and
// closed at once, so that only a program opening the file in that moment
// without sharing its writing is refused. A file marked read-only refuses
// it too, but the data layer refuses that one by its stamp.
int refusalOfWriting(const std::string& dosName) {
  HANDLE handle = ::CreateFileW(windowsName(dosName).c_str(),
                                GENERIC_READ | GENERIC_WRITE, shareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return 0;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? 32 : 0;
}

// Windows lists the processes that have a file open, which shows a program
// that only reads it too; Wine and a share do not tell (false).
bool openInAnotherProcess(HANDLE file) {
  constexpr ULONG fileProcessIdsUsingFileInformation = 47;
  struct ProcessIds {
    ULONG count;
    ULONG_PTR ids[64];
  } list{};
  IO_STATUS_BLOCK status;
  NTSTATUS result = ::NtQueryInformationFile(
      file, &status, &list, sizeof list,
      static_cast<FILE_INFORMATION_CLASS>(fileProcessIdsUsingFileInformation));
  // More of them than the list holds: others than this process.
  if (result == static_cast<NTSTATUS>(0x80000005L) ||  // buffer overflow
      result == static_cast<NTSTATUS>(0xC0000004L))    // length mismatch
    return true;
  if (!NT_SUCCESS(result))
    return false;
  ULONG_PTR self = ::GetCurrentProcessId();
  return std::any_of(list.ids, list.ids + std::min<ULONG>(list.count, 64),
                     [&](ULONG_PTR id) { return id != self; });
}

}  // namespace

int openExisting(const std::string& dosName, FileAccess access,
                 FileHandle* file, FileStamp* stamp) {
  // Write access, as DOS asks for it: a file marked read-only is refused
  // although nothing is written through this handle. Read only, the data
  // layer refuses it by its stamp.
  DWORD wanted = access == FileAccess::readOnly ? GENERIC_READ
                                                : GENERIC_READ | GENERIC_WRITE;
  if (access == FileAccess::readOnly) {
    if (int code = refusalOfWriting(dosName))
      return code;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int code = openPlainFile(dosName, wanted, FILE_ATTRIBUTE_NORMAL, file, &info);
  if (code == 0)
    *stamp = stampOf(handleOf(*file), info);
  return code;
}

int openToInspect(const AnyName& name, FileHandle* file) {
  BY_HANDLE_FILE_INFORMATION info;
  return openPlainFile(name.text, GENERIC_READ,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       file, &info);
}

int createExclusive(const AnyName& given, FileHandle* file) {
  // The file gets its own access list, not the directory's: it stays its
  // owner's alone until the old log's security is given to it, before it
  // takes the log's place.
  std::vector<unsigned char> security = ownerOnlySecurity();
  if (security.empty())
    return lastCode();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.data(), FALSE};
  std::wstring name = windowsName(given.text);
  HANDLE handle = ::CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER,
      shareAll, &attributes, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return newNameCode(name);
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int inspectName(const AnyName& name, NameKind* kind, FileStamp* stamp) {
  HANDLE handle;
  if (int code = openForInformation(windowsName(name.text), false, &handle))
    return code;
  DWORD attributes = 0;
  bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  int code = disk ? informationOf(handle, stamp, &attributes) : 0;
  bool plain = disk &&
               (attributes & (FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
               !leadsElsewhere(name.text, handle);
  ::CloseHandle(handle);
  *kind = plain ? NameKind::plainFile : NameKind::other;
  return code;
}

int stampOfName(const AnyName& name, FileStamp* stamp) {
  HANDLE handle;
  if (int code = openForInformation(windowsName(name.text), true, &handle))
    return code;
  DWORD attributes;
  int code = informationOf(handle, stamp, &attributes);
  ::CloseHandle(handle);
  return code;
}

int stampOfFile(FileHandle file, FileStamp* stamp) {
  DWORD attributes;
  return informationOf(handleOf(file), stamp, &attributes);
}

int finalNameOf(const std::string& dosName, HostPath* finalName) {
  // The file itself tells the name it is stored under, in the case it was
  // stored in, at the end of any links.
  HANDLE handle;
  if (int code = openForInformation(windowsName(dosName), true, &handle))
    return code;
  std::wstring path = finalPathOf(handle);
  int code = path.empty() ? lastCode() : 0;
  ::CloseHandle(handle);
  if (code == 0)
    finalName->text = bytesFromWide(path, bbsCodePage);
  return code;
}

int readAt(FileHandle file, std::uint64_t offset, void* buffer,
           std::size_t size, std::size_t* got) {
  *got = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (*got < size) {
    OVERLAPPED position = at(offset + *got);
    DWORD n = 0;
    if (!::ReadFile(handleOf(file), bytes + *got, chunkOf(size - *got), &n,
                    &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF)
        break;
      return lastCode();
    }
    if (n == 0)
      break;
    *got += n;
  }
  return 0;
}

int writeAt(FileHandle file, std::uint64_t offset, const void* buffer,
            std::size_t size, std::size_t* stored) {
  *stored = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (*stored < size) {
    OVERLAPPED position = at(offset + *stored);
    DWORD n = 0;
    BOOL written = ::WriteFile(handleOf(file), bytes + *stored,
                               chunkOf(size - *stored), &n, &position);
    *stored += n;
    if (!written)
      return lastWriteCode();
    if (n == 0)
      return 101;
  }
  return 0;
}

int copyStart(FileHandle from, FileHandle to, std::uint64_t length,
              std::uint64_t* copied) {
  // Windows copies between open files only through the program.
  *copied = 0;
  return copyStartThroughProgram(from, to, length, copied);
}

void startWriteBack(FileHandle, std::uint64_t, std::uint64_t) {
  // Windows has no call that starts writing part of a file without waiting
  // for it; its cache's lazy writer does that on its own.
}

int syncFile(FileHandle file) {
  return ::FlushFileBuffers(handleOf(file)) ? 0 : lastWriteCode();
}

int closeFile(FileHandle file) {
  return ::CloseHandle(handleOf(file)) ? 0 : lastWriteCode();
}

int removeName(const AnyName& name) {
  // One handle, opened without following a link there, is checked and
  // removed: a link put at the name goes itself, and nothing the name leads
  // to after the check is removed.
  HANDLE handle = ::CreateFileW(
      windowsName(name.text).c_str(), DELETE | FILE_READ_ATTRIBUTES, shareAll,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return lastCode();
  BY_HANDLE_FILE_INFORMATION info;
  int code = ::GetFileInformationByHandle(handle, &info) ? 0 : lastCode();
  if (code == 0 && ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    leadsElsewhere(name.text, handle)))
    code = 5;
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (code == 0 &&
      !::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition))
    code = lastCode();
  ::CloseHandle(handle);
  return code;
}

int linkFile(FileHandle file, const HostPath& newName) {
  std::wstring existing = finalPathOf(handleOf(file));
  if (existing.empty())
    return lastCode();
  std::wstring name = windowsName(newName.text);
  if (::CreateHardLinkW(name.c_str(), existing.c_str(), nullptr))
    return 0;
  return newNameCode(name);
}

int checkMayCreate(const AnyName&) {
  // Windows tells only by trying; the creation itself answers.
  return 0;
}

int checkMayRemove(const AnyName&) {
  return 0;
}

int checkMayCopyAttributes(FileHandle) {
  return 0;
}

int checkMayReplace(const HostPath& path) {
  // The run's own handles on the log read it and share everything: an open
  // that reads and removes it, sharing only reading and removal, is refused
  // by the handle of another program that may write to the log or does not
  // share its removal, never by the run's. The same in a dry run and a real
  // one, before the real one changes anything.
  HANDLE handle =
      ::CreateFileW(windowsName(path.text).c_str(), FILE_READ_DATA | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? 5 : lastCode();
  bool held = openInAnotherProcess(handle);
  ::CloseHandle(handle);
  return held ? 5 : 0;
}

}  // namespace host

#include "host/windows_names.h"

#include <string>

#include "host/windows_errors.h"
#include "host/windows_text.h"

namespace host {
namespace {

bool environmentVariable(const wchar_t* name, std::wstring* value) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1)
    return false;  // unset or empty
  // The first call counts the terminating null and the second does not: "D:\BBS" gives 7, then 6.
  value->resize(size);
  size = ::GetEnvironmentVariableW(name, value->data(), size);
  value->resize(size);
  return size > 0;
}

bool isAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isDriveLetterName(const std::wstring& name) {
  return name.size() >= 3 && isAsciiLetter(name[0]) && name[1] == L':' &&
         name[2] == L'\\';
}

// A full name in the form that the system takes at any length: "\\?\"
// before a drive letter, "\\?\UNC\" for a share. Only a name that
// GetFullPathNameW made gets it, since it turns off the system's own
// reading of the name ('/' as '\', "." and "..", trailing dots and blanks),
// which GetFullPathNameW has done by then. A device (\\.\NUL, or NUL,
// which it makes \\.\NUL) and a name already in that form keep theirs.
std::wstring extendedName(const std::wstring& name) {
  if (name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\"))
    return name;
  DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size())
    return name;
  full.resize(size);
  if (isDriveLetterName(full))
    return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\.\\") &&
      !full.starts_with(L"\\\\?\\"))
    return L"\\\\?\\UNC" + full.substr(1);
  return name;
}

// The BBS's bytes in UTF-16. A drive letter X: with QUORVEX_DRIVE_X set
// stands for that directory; any other name goes to the file system as
// built, which matches it without regard to case.
std::wstring mappedName(const std::string& dosName) {
  std::wstring name = wideFromBytes(dosName, bbsCodePage);
  if (name.size() < 2 || name[1] != L':' || !isAsciiLetter(name[0]))
    return name;
  std::wstring variable = L"QUORVEX_DRIVE_";
  variable += static_cast<wchar_t>(name[0] & ~0x20);
  std::wstring drive;
  if (!environmentVariable(variable.c_str(), &drive))
    return name;
  while (!drive.empty() && (drive.back() == L'\\' || drive.back() == L'/'))
    drive.pop_back();
  std::wstring rest = name.substr(2);
  if (rest.empty() || rest[0] != L'\\')
    drive += L'\\';
  return drive + rest;
}

}  // namespace

std::wstring windowsName(const std::string& dosName) {
  return extendedName(mappedName(dosName));
}

int lastCode() {
  return codeFromWindowsError(::GetLastError());
}

// The code of a new name's refusal. Wine answers a name whose last part is
// longer than its file system takes as one that is not found, where Windows
// says it is too long; a missing directory is 3 already.
int newNameCode(const std::wstring& name) {
  int code = lastCode();
  std::size_t lastPart = name.find_last_of(L'\\') + 1;
  return code == 2 && name.size() - lastPart > 255 ? 3 : code;
}

}  // namespace host

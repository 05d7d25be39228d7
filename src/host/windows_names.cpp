/*
 * Decodes a file name from the BBS's code page and, if it begins with a drive letter and a colon,
 * puts the directory from that letter's environment variable in their place.
 */
#include "host/windows_names.h"

#include <windows.h>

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

}  // namespace

std::wstring windowsName(const std::string& dosName) {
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
  // A bare "C:" or "C:FILE" has no separator of its own.
  if (rest.empty() || rest[0] != L'\\')
    drive += L'\\';
  return drive + rest;
}

}  // namespace host

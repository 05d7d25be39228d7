#include "host/windows_attributes.h"

// After windows.h, which it needs.
#include <aclapi.h>

#include "host/windows_errors.h"

namespace host {

int copyAttributesAndSecurity(HANDLE from, HANDLE to) {
  constexpr DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(from, &info))
    return codeFromWindowsError(::GetLastError());
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = info.dwFileAttributes & kept;
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic))
    return codeFromWindowsError(::GetLastError());
  constexpr SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION |
                                         GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, group = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ::GetSecurityInfo(from, SE_FILE_OBJECT, parts, &owner, &group,
                                  &access, nullptr, &descriptor);
  if (error == ERROR_SUCCESS)
    error = ::SetSecurityInfo(to, SE_FILE_OBJECT, parts, owner, group, access,
                              nullptr);
  if (descriptor != nullptr)
    ::LocalFree(descriptor);
  return error == ERROR_SUCCESS ? 0 : codeFromWindowsError(error);
}

}  // namespace host

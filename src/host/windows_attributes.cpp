#include "host/windows_attributes.h"

// aclapi.h comes after windows.h, which it needs.
#include <aclapi.h>

#include "host/host.h"
#include "host/windows_errors.h"
#include "host/windows_names.h"

namespace host {
namespace {

constexpr SECURITY_INFORMATION securityParts = OWNER_SECURITY_INFORMATION |
                                               GROUP_SECURITY_INFORMATION |
                                               DACL_SECURITY_INFORMATION;

// Reading, writing and removing the file and changing its security; not
// running it.
constexpr DWORD ownerAccess =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER;

struct Security {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~Security() {
    if (descriptor != nullptr)
      ::LocalFree(descriptor);
  }
};

DWORD readSecurity(HANDLE file, Security* security) {
  return ::GetSecurityInfo(file, SE_FILE_OBJECT, securityParts,
                           &security->owner, &security->group,
                           &security->access, nullptr, &security->descriptor);
}

// What the access list allows `sid`: the rights of the entries that name it
// or everyone, less those an entry denies it before.
ACCESS_MASK allowedTo(PACL access, PSID sid) {
  if (access == nullptr)
    return GENERIC_ALL | FILE_ALL_ACCESS;  // no list: everyone may do all
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                             &everyone);
  ACCESS_MASK allowed = 0, denied = 0;
  for (DWORD i = 0; i < access->AceCount; ++i) {
    ACE_HEADER* header;
    if (!::GetAce(access, i, reinterpret_cast<void**>(&header)) ||
        (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    // Both entry types keep their mask and SID at the same offsets.
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID named = &entry->SidStart;
    bool applies = ::EqualSid(named, sid) ||
                   (everyone != nullptr && ::EqualSid(named, everyone));
    if (!applies)
      continue;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
      allowed |= entry->Mask & ~denied;
    else if (header->AceType == ACCESS_DENIED_ACE_TYPE)
      denied |= entry->Mask & ~allowed;
  }
  if (everyone != nullptr)
    ::FreeSid(everyone);
  return allowed;
}

// Whether some entry of `wider` lets its SID do what `narrower` did not.
bool grantsMore(PACL wider, PACL narrower) {
  if (wider == nullptr)
    return narrower != nullptr;
  for (DWORD i = 0; i < wider->AceCount; ++i) {
    ACE_HEADER* header;
    if (!::GetAce(wider, i, reinterpret_cast<void**>(&header)) ||
        header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    if (allowedTo(wider, sid) & ~allowedTo(narrower, sid))
      return true;
  }
  return false;
}

int giveSecurity(HANDLE from, HANDLE to) {
  Security given;
  DWORD error = readSecurity(from, &given);
  if (error == ERROR_SUCCESS)
    error = ::SetSecurityInfo(
        to, SE_FILE_OBJECT, securityParts | PROTECTED_DACL_SECURITY_INFORMATION,
        given.owner, given.group, given.access, nullptr);
  Security taken;
  if (error == ERROR_SUCCESS)
    error = readSecurity(to, &taken);
  if (error != ERROR_SUCCESS)
    return codeFromWindowsError(error);
  return grantsMore(taken.access, given.access) ? 5 : 0;
}

}  // namespace

std::vector<unsigned char> ownerOnlySecurity() {
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  bool read = size > 0 &&
              ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!read)
    return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  DWORD aclSize =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  // The descriptor, then its access list, in one block of memory.
  std::vector<unsigned char> security(SECURITY_DESCRIPTOR_MIN_LENGTH + aclSize);
  auto* descriptor = static_cast<PSECURITY_DESCRIPTOR>(security.data());
  auto* access =
      reinterpret_cast<PACL>(security.data() + SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (!::InitializeSecurityDescriptor(descriptor,
                                      SECURITY_DESCRIPTOR_REVISION) ||
      !::InitializeAcl(access, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(access, ACL_REVISION, ownerAccess, sid) ||
      !::SetSecurityDescriptorDacl(descriptor, TRUE, access, FALSE) ||
      !::SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED,
                                      SE_DACL_PROTECTED))
    return {};
  return security;
}

// The code of the first that cannot be given. 5 when `to` would grant anyone
// more than `from` did once it has them: a system that keeps access lists as
// a view of other rights (Wine's modes) may give more than it was asked to.
int copyAttributes(FileHandle fromFile, FileHandle toFile) {
  HANDLE from = handleOf(fromFile);
  HANDLE to = handleOf(toFile);
  constexpr DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(from, &info))
    return lastCode();
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = info.dwFileAttributes & kept;
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic))
    return lastCode();
  return giveSecurity(from, to);
}

}  // namespace host

// The Windows host's names: the BBS's bytes as the names the system takes,
// in UTF-16, and the codes of their refusals; shared by the host's files
// and directories.
#pragma once

#include <windows.h>

#include <string>

#include "host/host.h"

namespace host {

inline HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

// DOS's default sharing: the run keeps no other node out of a file.
constexpr DWORD shareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name the system is given for the DOS name: a drive letter X: with
// QUORVEX_DRIVE_X set stands for that directory, and the full name is in
// the form the system takes at any length.
std::wstring windowsName(const std::string& dosName);

// The code of the last failed call.
int lastCode();

// The code of a new name's refusal, after the call that refused `name`.
int newNameCode(const std::wstring& name);

}  // namespace host

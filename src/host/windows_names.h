// How the Windows host names a file: the BBS's bytes in UTF-16. A drive
// letter X: with QUORVEX_DRIVE_X set stands for that directory; any other
// name goes to the file system as built, which matches it without regard to
// case.
#pragma once

#include <string>

namespace host {

std::wstring windowsName(const std::string& dosName);

}  // namespace host

#include "host/windows_text.h"

#include <windows.h>

namespace host {

// The result is a view into commandLine, valid only as long as that text. With no blank outside
// quotation marks it is empty.
std::wstring_view commandTailOf(std::wstring_view commandLine) {
  bool quoted = false;
  std::size_t end = 0;
  for (; end < commandLine.size(); ++end) {
    wchar_t c = commandLine[end];
    if (c == L'"')
      quoted = !quoted;
    else if ((c == L' ' || c == L'\t') && !quoted)
      break;
  }
  return commandLine.substr(end);
}

std::wstring wideFromBytes(std::string_view bytes, unsigned codePage) {
  if (bytes.empty())
    return {};
  int size = static_cast<int>(bytes.size());
  int wideSize =
      ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideSize);
  return wide;
}

std::string bytesFromWide(std::wstring_view text, unsigned codePage) {
  if (text.empty())
    return {};
  int size = static_cast<int>(text.size());
  // UTF-8 and a few other code pages take no flags; they have no look-alikes
  // to refuse either.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int byteSize = ::WideCharToMultiByte(codePage, flags, text.data(), size,
                                       nullptr, 0, nullptr, nullptr);
  // The fill below must use the flags that this size was measured with.
  if (byteSize == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    byteSize = ::WideCharToMultiByte(codePage, flags, text.data(), size,
                                     nullptr, 0, nullptr, nullptr);
  }
  std::string bytes(static_cast<std::size_t>(byteSize), '\0');
  ::WideCharToMultiByte(codePage, flags, text.data(), size, bytes.data(),
                        byteSize, nullptr, nullptr);
  return bytes;
}

}  // namespace host

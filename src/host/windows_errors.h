// How Windows error numbers become the DOS-style codes of the program.
#pragma once

#include <cstdint>

namespace host {

// The code for a failed open, read, move or delete. Windows' own numbers
// below 100 are the DOS numbers and pass through, except the device errors
// 19 to 31, which become 150 to 162; the few larger numbers that a file call
// can give are brought back to the DOS number of the same meaning.
int codeFromWindowsError(std::uint32_t error);

// The code for a failed write, flush or close: a full disk is a record that
// could not be stored whole.
int writeCodeFromWindowsError(std::uint32_t error);

}  // namespace host

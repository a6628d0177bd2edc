// File operations never raise: a failure records its code as the pending file error of the
// calling thread, a later failure overwrites it, a success leaves it alone, and the operations
// that follow go ahead regardless. Whoever cares reads and clears it.
#pragma once

#include <string>

namespace platform {

// Codes of our own, beside the system's error numbers.
inline constexpr int kErrorFileNotOpen = 10001;
inline constexpr int kErrorReadPastEnd = 10002;

void RecordFileError(int code);
void ClearFileError();
// The pending code (0 for none), left as it is.
[[nodiscard]] int PendingFileError();
// The pending code (0 for none), cleared.
[[nodiscard]] int TakeFileError();

// The failure in the system's words.
[[nodiscard]] std::string FileErrorText(int code);

}  // namespace platform

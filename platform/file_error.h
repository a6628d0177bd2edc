// File operations never raise: a failure records its code as the pending file error of the
// calling thread, a later failure overwrites it, a success leaves it alone, and the operations
// that follow go ahead regardless. Whoever cares reads and clears it.
#pragma once

#include <string>

namespace platform {

// Codes of our own, beside the system's error numbers.
inline constexpr int kErrorFileNotOpen = 10001;
inline constexpr int kErrorReadPastEnd = 10002;
// Refusals of the file layer itself, chosen where no system code can be: Windows leaves bit 29
// to applications, and POSIX error numbers are small.
inline constexpr int kErrorSameFile = 0x20000001;        // writing the file being read
inline constexpr int kErrorSymbolicLink = 0x20000002;    // a link stands at the path
inline constexpr int kErrorNotRegularFile = 0x20000003;  // a named pipe, device or socket
inline constexpr int kErrorOtherNames = 0x20000004;      // a file with hard links
inline constexpr int kErrorInUse = 0x20000005;           // another process holds the file
inline constexpr int kErrorReplaced = 0x20000006;        // not the file this process wrote
inline constexpr int kErrorChanged = 0x20000007;         // changed by another program meanwhile
inline constexpr int kErrorFolder = 0x20000008;          // a folder stands at the path

void RecordFileError(int code);
void ClearFileError();
// The pending code (0 for none), left as it is.
[[nodiscard]] int PendingFileError();
// The pending code (0 for none), cleared.
[[nodiscard]] int TakeFileError();

// The failure in the system's words.
[[nodiscard]] std::string FileErrorText(int code);

}  // namespace platform

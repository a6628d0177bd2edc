// The failure of a file operation, returned by the call that failed: the operations never
// raise, so a pass can go on to close what it opened and report the first failure it met.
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

// The failure in the system's words.
[[nodiscard]] std::string FileErrorText(int code);

// No failure, or one: the system's error code or one of the layer's own above, which is the
// kind a caller branches on.
class [[nodiscard]] FileError {
 public:
  constexpr FileError() = default;
  constexpr explicit FileError(int code) : code_(code) {}
  [[nodiscard]] constexpr int code() const { return code_; }
  [[nodiscard]] constexpr bool Failed() const { return code_ != 0; }
  [[nodiscard]] std::string Text() const { return FileErrorText(code_); }
  friend constexpr bool operator==(FileError, FileError) = default;

 private:
  int code_ = 0;
};

}  // namespace platform

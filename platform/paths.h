// The folder rule for paths, and where the intermediate file lies.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_file.h"

namespace platform {

struct PathRule {
  bool windows;  // separators '\' with ':' ending a drive; else '/' alone
  // In a double-byte code page, true for a lead byte; the byte after it is never a separator.
  bool (*is_lead_byte)(unsigned char) = nullptr;
};

inline constexpr PathRule kPosixRule{false};
inline constexpr PathRule kWindowsRule{true};
#ifdef _WIN32
// The system code page decides which bytes lead a double-byte character.
inline constexpr PathRule kNativeRule{true, &os::IsLeadByte};
#else
inline constexpr PathRule kNativeRule = kPosixRule;
#endif

// The folder part of a path, without a final separator unless the folder is a root.
[[nodiscard]] std::string FolderOf(std::string_view path, const PathRule& rule = kNativeRule);

// The export's folder, one separator, then the file name; a bare name stays in the current
// folder.
[[nodiscard]] std::string SiblingPath(std::string_view path, std::string_view name,
                                      const PathRule& rule = kNativeRule);

// The full path of the running program's own file.
[[nodiscard]] std::string ProgramFilePath();

}  // namespace platform

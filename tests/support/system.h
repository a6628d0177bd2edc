// What the tests need to know of the system they run on: its error codes and texts for the
// cases they provoke, and symbolic links where the system can make them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace testing_system {

// The file layer refuses a link at a path it writes with a code of its own.
inline constexpr int kLinkRefused = platform::kErrorSymbolicLink;

#ifdef _WIN32
inline constexpr int kNoSuchFile = ERROR_FILE_NOT_FOUND;
inline constexpr int kFolderOpened = ERROR_ACCESS_DENIED;
inline constexpr char kSeparator = '\\';
#else
inline constexpr int kNoSuchFile = ENOENT;
inline constexpr int kFolderOpened = EISDIR;
inline constexpr char kSeparator = '/';
#endif

#ifdef _WIN32
// The system's message for a code, read here independently of the code under test, without
// its final full stop and line end; empty when the system has none.
inline std::string SystemMessage(unsigned long code) {
  char text[1024];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// The folder of the running program, where the build puts the programs a test starts.
inline std::filesystem::path ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}
#endif

// Makes link point at target; false when this system cannot make symbolic links (Wine, for
// one, reports success without making any).
inline bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::filesystem::create_symlink(target, link);  // POSIX systems always can: a failure fails
  return true;
#endif
}

}  // namespace testing_system

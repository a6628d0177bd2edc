// The system calls of the file layer, one implementation file per platform. Each records the
// system's error code as the pending file error when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// An existing file, read only; kNoHandle on failure.
[[nodiscard]] Handle OpenForReading(const std::string& path);
// Creates or empties a regular file for reading and writing, never through a symbolic link.
[[nodiscard]] Handle CreateForWriting(const std::string& path);
// Bytes read, 0 at the end, -1 on failure.
[[nodiscard]] std::int64_t Read(Handle handle, void* buffer, std::size_t size);
bool WriteAll(Handle handle, const void* buffer, std::size_t size);
[[nodiscard]] bool Size(Handle handle, std::uint64_t& size);
bool Close(Handle handle);
[[nodiscard]] std::string ProgramFilePath();
// The system's text for one of its error codes, without a final full stop or line end.
[[nodiscard]] std::string ErrorText(int code);
// In a double-byte system code page, true for a byte that starts a two-byte character.
[[nodiscard]] bool IsLeadByte(unsigned char byte);

}  // namespace platform::os

// The system calls of the file layer, one implementation file per platform. Each records the
// system's error code as the pending file error when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Whom a file opened for reading is shared with: readers and writers, or readers alone (where
// the system has share modes).
enum class Sharing { kReadWrite, kReadOnly };

// An existing regular file, read only; kNoHandle on failure. Never blocks: a named pipe or a
// device is refused (kErrorNotRegularFile), not waited on.
[[nodiscard]] Handle OpenForReading(const std::string& path, Sharing sharing = Sharing::kReadWrite);

// Creates or empties a regular file for reading and writing, once that is known to be safe:
// nothing at the path is changed, or waited on, unless it is a regular file with one name that
// is not `source` (an open file, or kNoHandle) and that no other process holds. The refusals
// have codes of their own (file_error.h). On success `hold` is a second handle that keeps the
// file held for this process until it is closed, whatever becomes of the first.
[[nodiscard]] Handle CreateForWriting(const std::string& path, Handle source, Handle& hold);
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

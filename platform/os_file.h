// The system calls of the file layer, one implementation file per platform. Each that can fail
// returns the system's error code (or the layer's own refusal) as its FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_error.h"

namespace platform::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Whom a file opened for reading is shared with: readers and writers, or readers alone (where
// the system has share modes).
enum class Sharing { kReadWrite, kReadOnly };

// What tells one open file from another, and shows when it was changed.
struct FileFacts {
  std::uint64_t volume = 0;  // the device; the volume serial number on Windows
  std::uint64_t index = 0;   // the inode; the file index on Windows
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the last write, in the system's own units
  [[nodiscard]] bool SameFile(const FileFacts& other) const {
    return volume == other.volume && index == other.index;
  }
};
FileError Facts(Handle handle, FileFacts& facts);
// The facts of the file (or folder) a path names, through any links; false when nothing is
// there.
[[nodiscard]] bool PathFacts(const std::string& path, FileFacts& facts);

// An existing regular file, read only; handle is kNoHandle on failure. Never blocks: a named
// pipe or a device is refused (kErrorNotRegularFile), not waited on.
FileError OpenForReading(const std::string& path, Handle& handle,
                         Sharing sharing = Sharing::kReadWrite);

// The file this process wrote at path, read only and shared with readers only: never through
// a symbolic link, and only while it is still the file `written` describes; anything else at
// the path is refused (kErrorReplaced).
FileError OpenWritten(const std::string& path, const FileFacts& written, Handle& handle);

// Creates or empties a regular file for reading and writing, once that is known to be safe:
// nothing at the path is changed, or waited on, unless it is a regular file with one name that
// is not `source` (an open file, or kNoHandle) and that no other process holds. The refusals
// have codes of their own (file_error.h). On success `hold` is a second handle that keeps the
// file held for this process until it is closed, whatever becomes of the first; where the file
// system cannot lock at all, the file is still created and `hold` is kNoHandle. On failure both
// are kNoHandle.
FileError CreateForWriting(const std::string& path, Handle source, Handle& handle, Handle& hold);
// What CreateForWriting(path, source, ...) would meet, found without creating or changing
// anything: its refusal, or the system's for a folder that takes no new file; none when nothing
// stands in the way that can be seen beforehand.
FileError CheckCreatable(const std::string& path, Handle source);
// got is the bytes read, 0 at the end.
FileError Read(Handle handle, void* buffer, std::size_t size, std::size_t& got);
FileError WriteAll(Handle handle, const void* buffer, std::size_t size);
FileError Size(Handle handle, std::uint64_t& size);
FileError Close(Handle handle);
[[nodiscard]] std::string ProgramFilePath();
// The system's text for one of its error codes, without a final full stop or line end.
[[nodiscard]] std::string ErrorText(int code);
// In a double-byte system code page, true for a byte that starts a two-byte character.
[[nodiscard]] bool IsLeadByte(unsigned char byte);

}  // namespace platform::os

// A file of single bytes, buffered so that a byte-at-a-time pass runs at the speed of the disk.
// Every operation that can fail returns its failure (file_error.h) and raises nothing; those
// that follow a failure go ahead regardless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/file_error.h"
#include "platform/os_file.h"

namespace platform {

// Keeps a file held for this process (os::CreateForWriting) after the file itself is closed,
// until released.
class FileHold {
 public:
  FileHold() = default;
  explicit FileHold(os::Handle handle) : handle_(handle) {}
  ~FileHold() { Release(); }
  FileHold(FileHold&& other) noexcept : handle_(other.handle_) { other.handle_ = os::kNoHandle; }
  FileHold& operator=(FileHold&& other) noexcept;
  void Release();
  [[nodiscard]] bool Holds() const { return handle_ != os::kNoHandle; }

 private:
  os::Handle handle_ = os::kNoHandle;
};

class ByteFile {
 public:
  // What one read asks the system for, and what a block read ahead holds at most.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  ByteFile() = default;
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  // Opens an existing file for reading only; other openers may still read and write it.
  FileError OpenRead(const std::string& path);
  // Creates the file for reading and writing, emptying a regular file of that name; refuses,
  // leaving it as it was, anything else at the path (a symbolic link, a second name, a pipe or
  // device), the file `source` is reading, and a file another process holds. While open, the
  // file is held for this process (see KeepHold).
  FileError Create(const std::string& path, const ByteFile* source = nullptr);
  // What Create would meet, found without creating or changing anything (os::CheckCreatable).
  static FileError CheckCreate(const std::string& path, const ByteFile* source = nullptr);
  // The hold of a created file, kept past Close until the hold is released; an empty hold when
  // the file was not created, or where its file system cannot lock.
  [[nodiscard]] FileHold KeepHold();
  [[nodiscard]] bool Held() const { return hold_.Holds(); }
  // The open file's identity, size and last write as they were when it was opened.
  [[nodiscard]] const os::FileFacts& OpenedFacts() const { return opened_; }
  // Another program has changed the file since it was opened: it was once found shorter than
  // what was read of it, or its size or last write is no longer what it was. A failure to look
  // leaves changed false.
  FileError ChangedSinceOpen(bool& changed);

  // A failed read leaves the position where it was; at the end it fails with kErrorReadPastEnd.
  FileError ReadByte(std::uint8_t& byte);
  FileError WriteByte(std::uint8_t byte);

  // Block forms of the same operations, for passes that look at many bytes at once: the bytes
  // read ahead (at least one, refilling when none are left; empty when the read failed), then
  // how many of them were used.
  FileError ReadAhead(std::span<const std::uint8_t>& ahead);
  void Consume(std::size_t count);
  FileError WriteBytes(std::span<const std::uint8_t> bytes);
  // The position has reached the size, as far as the file can tell: a failure to learn the size
  // is returned, and counts as the end.
  FileError AtEnd(bool& at_end);
  [[nodiscard]] bool AtEnd();
  // Operations on a file that failed to open fail for the reason it did not open; on a file
  // never opened, with kErrorFileNotOpen. Closing a written file may be the first to fail.
  FileError Close();
  [[nodiscard]] bool IsOpen() const { return handle_ != os::kNoHandle; }

 private:
  FileError Open(FileError opened, os::Handle handle, bool writing);
  FileError Flush();

  os::Handle handle_ = os::kNoHandle;
  FileHold hold_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;       // next byte to read in buffer_
  std::size_t end_ = 0;         // bytes in buffer_: data read ahead, or writes not yet flushed
  std::uint64_t position_ = 0;  // of the next byte to read, in the file
  bool writing_ = false;
  os::FileFacts opened_;
  bool shrunk_ = false;
  FileError not_open_error_{kErrorFileNotOpen};
};

}  // namespace platform

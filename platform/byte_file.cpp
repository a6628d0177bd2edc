/*
 * Buffered reading and writing of single bytes over an os::Handle, with FileHold owning the second
 * handle that keeps a created file locked. OpenRead and Create both end in Open, which records the
 * file's facts, sets the error later calls give when the file is not open, and allocates the one
 * buffer. Reads fill the buffer through ReadAhead and move through it with Consume. Writes fill
 * the same buffer and Flush it when it is full, on Close and in the destructor. ChangedSinceOpen
 * compares the file against the facts Open recorded.
 */
#include "platform/byte_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {
// One 1 MiB buffer serves both directions: when reading, begin_ to end_ are unread bytes; when
// writing, 0 to end_ are bytes not yet flushed.
constexpr std::size_t kBufferSize = ByteFile::kBlockSize;
}

// The current hold is released first so its handle is not lost; the self check keeps a self-move
// from closing the handle it would then keep.
FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = os::kNoHandle;
  }
  return *this;
}

void FileHold::Release() {
  if (handle_ == os::kNoHandle) return;
  (void)os::Close(handle_);
  handle_ = os::kNoHandle;
}

// Failures are dropped here; hold_ is released afterwards by its own destructor.
ByteFile::~ByteFile() {
  if (IsOpen()) {
    (void)Flush();
    (void)os::Close(handle_);
  }
}

// If the open succeeded but Facts fails, the handle is closed and that failure becomes both the
// result and not_open_error_. Every later ReadByte then returns it. The buffer is allocated once
// and reused when the file is reopened.
FileError ByteFile::Open(FileError opened, os::Handle handle, bool writing) {
  handle_ = handle;
  writing_ = writing;
  opened_ = {};
  shrunk_ = false;
  if (IsOpen() && (opened = os::Facts(handle_, opened_)).Failed()) {
    (void)os::Close(handle_);
    handle_ = os::kNoHandle;
  }
  not_open_error_ = IsOpen() ? FileError(kErrorFileNotOpen) : opened;
  begin_ = end_ = 0;
  position_ = 0;
  if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kBufferSize);
  return opened;
}

FileError ByteFile::OpenRead(const std::string& path) {
  // Reopening closes the old file, flushing any pending writes first.
  if (IsOpen()) (void)Close();
  os::Handle handle = os::kNoHandle;
  const FileError opened = os::OpenForReading(path, handle);
  return Open(opened, handle, false);
}

FileError ByteFile::Create(const std::string& path, const ByteFile* source) {
  if (IsOpen()) (void)Close();
  os::Handle handle = os::kNoHandle;
  os::Handle hold = os::kNoHandle;
  const FileError created =
      os::CreateForWriting(path, source ? source->handle_ : os::kNoHandle, handle, hold);
  hold_ = FileHold(hold);
  const FileError opened = Open(created, handle, true);
  // A failure inside Open must not leave a lock in place on a file that is not open.
  if (!IsOpen()) hold_.Release();
  return opened;
}

FileError ByteFile::CheckCreate(const std::string& path, const ByteFile* source) {
  return os::CheckCreatable(path, source ? source->handle_ : os::kNoHandle);
}

// The hold is moved out, so a later Close finds hold_ empty and leaves the lock in place.
FileHold ByteFile::KeepHold() { return std::move(hold_); }

FileError ByteFile::ReadAhead(std::span<const std::uint8_t>& ahead) {
  ahead = {};
  if (!IsOpen()) return not_open_error_;
  if (begin_ == end_) {
    std::size_t got = 0;
    if (const FileError read = os::Read(handle_, buffer_.get(), kBufferSize, got); read.Failed()) {
      return read;
    }
    // Nothing was buffered and the system gave 0 bytes, so this is the end; begin_, end_ and
    // position_ stay as they were.
    if (got == 0) return FileError(kErrorReadPastEnd);
    begin_ = 0;
    end_ = got;
  }
  ahead = {buffer_.get() + begin_, end_ - begin_};
  return {};
}

// count must be at most the size of the span ReadAhead last gave.
void ByteFile::Consume(std::size_t count) {
  begin_ += count;
  position_ += count;
}

FileError ByteFile::ReadByte(std::uint8_t& byte) {
  std::span<const std::uint8_t> ahead;
  if (const FileError read = ReadAhead(ahead); read.Failed()) return read;
  byte = ahead[0];
  Consume(1);
  return {};
}

FileError ByteFile::WriteBytes(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) return not_open_error_;
  FileError failure;
  while (!bytes.empty()) {
    std::size_t room = std::min(bytes.size(), kBufferSize - end_);
    std::memcpy(buffer_.get() + end_, bytes.data(), room);
    end_ += room;
    bytes = bytes.subspan(room);
    if (end_ == kBufferSize) {
      const FileError flushed = Flush();
      if (!failure.Failed()) failure = flushed;
    }
  }
  return failure;
}

FileError ByteFile::WriteByte(std::uint8_t byte) {
  if (!IsOpen()) return not_open_error_;
  buffer_[end_++] = byte;
  return end_ == kBufferSize ? Flush() : FileError();
}

FileError ByteFile::AtEnd(bool& at_end) {
  at_end = true;
  if (!IsOpen()) return not_open_error_;
  // Unread buffered bytes answer the question without a system call.
  if (begin_ < end_) {
    at_end = false;
    return {};
  }
  std::uint64_t size = 0;
  if (const FileError sized = os::Size(handle_, size); sized.Failed()) return sized;
  // Once set, shrunk_ stays set until the next open, and ChangedSinceOpen reports it.
  if (size < position_) shrunk_ = true;
  at_end = position_ >= size;
  return {};
}

bool ByteFile::AtEnd() {
  bool at_end = true;
  (void)AtEnd(at_end);
  return at_end;
}

FileError ByteFile::ChangedSinceOpen(bool& changed) {
  changed = shrunk_;
  if (changed || !IsOpen()) return {};
  os::FileFacts now;
  if (const FileError looked = os::Facts(handle_, now); looked.Failed()) return looked;
  changed = now.size != opened_.size || now.modified != opened_.modified;
  return {};
}

FileError ByteFile::Flush() {
  // end_ is reset even when the write fails, so those bytes are dropped and the buffer can be used
  // again.
  if (!writing_ || end_ == 0) return {};
  const FileError wrote = os::WriteAll(handle_, buffer_.get(), end_);
  end_ = 0;
  return wrote;
}

FileError ByteFile::Close() {
  if (!IsOpen()) return not_open_error_;
  const FileError flushed = Flush();
  const FileError closed = os::Close(handle_);
  handle_ = os::kNoHandle;
  hold_.Release();
  not_open_error_ = FileError(kErrorFileNotOpen);
  begin_ = end_ = 0;
  // A flush failure is reported ahead of a close failure.
  return flushed.Failed() ? flushed : closed;
}

}  // namespace platform

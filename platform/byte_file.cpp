#include "platform/byte_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file_error.h"

namespace platform {
namespace {
constexpr std::size_t kBufferSize = ByteFile::kBlockSize;
}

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
  os::Close(handle_);
  handle_ = os::kNoHandle;
}

ByteFile::~ByteFile() {
  if (IsOpen()) {
    Flush();
    os::Close(handle_);
  }
}

void ByteFile::Open(os::Handle handle, bool writing) {
  handle_ = handle;
  writing_ = writing;
  opened_ = {};
  shrunk_ = false;
  if (IsOpen() && !os::Facts(handle_, opened_)) {
    os::Close(handle_);
    handle_ = os::kNoHandle;
  }
  not_open_error_ = IsOpen() ? kErrorFileNotOpen : PendingFileError();
  begin_ = end_ = 0;
  position_ = 0;
  if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kBufferSize);
}

void ByteFile::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  Open(os::OpenForReading(path), false);
}

void ByteFile::Create(const std::string& path, const ByteFile* source) {
  if (IsOpen()) Close();
  os::Handle hold = os::kNoHandle;
  Open(os::CreateForWriting(path, source ? source->handle_ : os::kNoHandle, hold), true);
  hold_ = FileHold(hold);
  if (!IsOpen()) hold_.Release();
}

void ByteFile::CheckCreate(const std::string& path, const ByteFile* source) {
  if (const int code = os::CheckCreatable(path, source ? source->handle_ : os::kNoHandle);
      code != 0) {
    RecordFileError(code);
  }
}

FileHold ByteFile::KeepHold() { return std::move(hold_); }

std::span<const std::uint8_t> ByteFile::ReadAhead() {
  if (!IsOpen()) {
    RecordFileError(not_open_error_);
    return {};
  }
  if (begin_ == end_) {
    std::int64_t got = os::Read(handle_, buffer_.get(), kBufferSize);
    if (got < 0) return {};
    if (got == 0) {
      RecordFileError(kErrorReadPastEnd);
      return {};
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  return {buffer_.get() + begin_, end_ - begin_};
}

void ByteFile::Consume(std::size_t count) {
  begin_ += count;
  position_ += count;
}

bool ByteFile::ReadByte(std::uint8_t& byte) {
  std::span<const std::uint8_t> ahead = ReadAhead();
  if (ahead.empty()) return false;
  byte = ahead[0];
  Consume(1);
  return true;
}

void ByteFile::WriteBytes(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) {
    RecordFileError(not_open_error_);
    return;
  }
  while (!bytes.empty()) {
    std::size_t room = std::min(bytes.size(), kBufferSize - end_);
    std::memcpy(buffer_.get() + end_, bytes.data(), room);
    end_ += room;
    bytes = bytes.subspan(room);
    if (end_ == kBufferSize) Flush();
  }
}

void ByteFile::WriteByte(std::uint8_t byte) {
  if (!IsOpen()) {
    RecordFileError(not_open_error_);
    return;
  }
  buffer_[end_++] = byte;
  if (end_ == kBufferSize) Flush();
}

bool ByteFile::AtEnd() {
  if (!IsOpen()) {
    RecordFileError(not_open_error_);
    return true;
  }
  if (begin_ < end_) return false;
  std::uint64_t size = 0;
  if (!os::Size(handle_, size)) return true;
  if (size < position_) shrunk_ = true;
  return position_ >= size;
}

bool ByteFile::ChangedSinceOpen() {
  if (shrunk_) return true;
  os::FileFacts now;
  if (!IsOpen() || !os::Facts(handle_, now)) return false;
  return now.size != opened_.size || now.modified != opened_.modified;
}

void ByteFile::Flush() {
  if (writing_ && end_ > 0) {
    os::WriteAll(handle_, buffer_.get(), end_);
    end_ = 0;
  }
}

void ByteFile::Close() {
  if (!IsOpen()) {
    RecordFileError(not_open_error_);
    return;
  }
  Flush();
  os::Close(handle_);
  handle_ = os::kNoHandle;
  hold_.Release();
  not_open_error_ = kErrorFileNotOpen;
  begin_ = end_ = 0;
}

}  // namespace platform

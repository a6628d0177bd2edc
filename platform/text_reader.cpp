/*
 * Reads lines from one of three inputs: a file read through a 64 KiB buffer, a string held in
 * memory, or blocks from a caller's source. Fill alone refills data_ and sets at_end_ or failure_,
 * and both ReadLine and AtEnd work through it. Each open resets the positions and the kept
 * failure. A file that failed to open reports that failure at its first read.
 */
#include "platform/text_reader.h"

#include <cstring>

namespace platform {
namespace {
constexpr std::size_t kBufferSize = 1 << 16;
constexpr char kSub = 0x1A;

// Drops the run of 0x1A bytes that ends a file's last line.
void DropEndPadding(std::string& line) {
  // Example: "ab" followed by two 0x1A bytes becomes "ab"; a line made only of 0x1A bytes becomes
  // empty.
  const std::size_t kept = line.find_last_not_of(kSub);
  line.erase(kept == std::string::npos ? 0 : kept + 1);
}
}  // namespace

TextReader::~TextReader() {
  if (handle_ != os::kNoHandle) (void)os::Close(handle_);
}

void TextReader::Reset(FileError opened) {
  source_ = nullptr;
  // A failed open is kept for the first read to report; an open handle leaves kErrorFileNotOpen
  // ready for after Close.
  not_open_error_ = handle_ == os::kNoHandle ? opened : FileError(kErrorFileNotOpen);
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  data_ = buffer_.get();
  in_memory_ = false;
  begin_ = end_ = 0;
  failure_ = {};
  at_end_ = false;
  limited_ = false;
  read_ = 0;
}

FileError TextReader::Open(const std::string& path) {
  if (handle_ != os::kNoHandle) Close();
  const FileError opened = os::OpenForReading(path, handle_, os::Sharing::kReadOnly);
  Reset(opened);
  return opened;
}

FileError TextReader::OpenWritten(const std::string& path, const os::FileFacts& written,
                                  std::uint64_t length) {
  if (handle_ != os::kNoHandle) Close();
  FileError opened = os::OpenWritten(path, written, handle_);
  os::FileFacts facts;
  if (handle_ != os::kNoHandle) {
    opened = os::Facts(handle_, facts);
    if (!opened.Failed() && facts.size != length) opened = FileError(kErrorChanged);
    if (opened.Failed()) {  // then none of it is read
      (void)os::Close(handle_);
      handle_ = os::kNoHandle;
    }
  }
  Reset(opened);
  // Set after Reset, which clears limited_.
  limited_ = true;
  limit_ = length;
  return opened;
}

void TextReader::OpenSource(Source source) {
  // OpenBytes with nothing closes any file and clears positions and failure; in_memory_ is then
  // cleared so Fill asks the source.
  OpenBytes({});
  source_ = std::move(source);
  in_memory_ = false;
}

void TextReader::OpenBytes(std::string bytes) {
  if (handle_ != os::kNoHandle) Close();
  source_ = nullptr;
  bytes_ = std::move(bytes);
  data_ = bytes_.data();
  in_memory_ = true;
  not_open_error_ = FileError(kErrorFileNotOpen);
  begin_ = 0;
  end_ = bytes_.size();
  failure_ = {};
  at_end_ = false;
}

bool TextReader::Fill() {
  if (begin_ < end_) return true;
  if (at_end_ || failure_.Failed()) return false;
  if (in_memory_) {
    at_end_ = true;
    return false;
  }
  if (source_) {
    std::span<const char> block;
    failure_ = source_(block);
    if (failure_.Failed()) return false;
    if (block.empty()) {
      at_end_ = true;
      return false;
    }
    data_ = block.data();
    begin_ = 0;
    end_ = block.size();
    return true;
  }
  if (handle_ == os::kNoHandle) {
    failure_ = not_open_error_;
    return false;
  }
  std::size_t wanted = kBufferSize;
  // Past the length, one byte is enough to tell that the file goes on.
  if (limited_)
    wanted = limit_ - read_ < wanted ? static_cast<std::size_t>(limit_ - read_) : wanted;
  // With length 100000: reads of 65536, then 34464, then one byte. Getting 0 there is the end;
  // getting 1 means the file grew.
  if (wanted == 0) wanted = 1;
  std::size_t got = 0;
  failure_ = os::Read(handle_, buffer_.get(), wanted, got);
  if (failure_.Failed()) return false;
  if (limited_ && (read_ == limit_) != (got == 0)) {
    failure_ = FileError(kErrorChanged);  // cut short, or longer than written
    return false;
  }
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  read_ += static_cast<std::uint64_t>(got);
  begin_ = 0;
  end_ = got;
  return true;
}

bool TextReader::AtEnd() { return !Fill(); }

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  while (Fill()) {
    const char* start = data_ + begin_;
    std::size_t available = end_ - begin_;
    // The LF search stops at the first CR, so the earlier line end wins: in "a\nb\r" the line is
    // "a".
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', available));
    const char* lf =
        static_cast<const char*>(std::memchr(start, '\n', cr ? cr - start : available));
    const char* stop = lf ? lf : cr;
    if (!stop) {
      line.append(start, available);
      begin_ = end_;
      continue;
    }
    line.append(start, static_cast<std::size_t>(stop - start));
    // After a CR, begin_ may now equal end_, so Fill runs before data_[begin_] is read.
    begin_ += static_cast<std::size_t>(stop - start) + 1;
    // A CR takes the LF that follows it, even across a refill.
    if (*stop == '\r' && Fill() && data_[begin_] == '\n') ++begin_;
    return true;
  }
  if (failure_.Failed()) return false;
  // Reached only at the end. An empty line with nothing left still returns true, so AtEnd, not the
  // return value, tells the end.
  DropEndPadding(line);
  return true;
}

void TextReader::Close() {
  if (source_) {
    source_ = nullptr;
    begin_ = end_ = 0;
    return;
  }
  if (in_memory_) {
    in_memory_ = false;
    // Swapping with an empty string frees the memory rather than only the length.
    std::string().swap(bytes_);
    begin_ = end_ = 0;
    return;
  }
  if (handle_ == os::kNoHandle) return;
  (void)os::Close(handle_);  // read only: nothing is lost when the close fails
  handle_ = os::kNoHandle;
  // A read after Close then fails with kErrorFileNotOpen.
  not_open_error_ = FileError(kErrorFileNotOpen);
}

}  // namespace platform

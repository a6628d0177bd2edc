// Reads a text file a line at a time as 8-bit bytes. A line ends at CR, at LF or at CR LF, or
// at the end of the file; every other byte (0x1A included) belongs to the line, except a run of
// 0x1A bytes that reaches the end of the file: that is padding from old copying tools, not text.
// An open returns its failure; a read's failure is the reader's, kept until it is opened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/file_error.h"
#include "platform/os_file.h"

namespace platform {

class TextReader {
 public:
  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens an existing file for reading only, sharing it with other readers only.
  FileError Open(const std::string& path);
  // Reads bytes held in memory instead of a file, by the same rules.
  void OpenBytes(std::string bytes);
  // Reads the blocks a source hands over, one at a time, by the same rules. The source gives the
  // next block (empty at the end), valid until it is asked again, or its failure, which the
  // reader then fails with as at a failed read.
  using Source = std::function<FileError(std::span<const char>& block)>;
  void OpenSource(Source source);
  // Opens the file this process wrote (os::OpenWritten), to be read as exactly `length` bytes:
  // its end before them, or a byte after them, is a failure (kErrorChanged).
  FileError OpenWritten(const std::string& path, const os::FileFacts& written,
                        std::uint64_t length);
  // No byte is left to read; a read failure counts as the end, and is the reader's Failure.
  [[nodiscard]] bool AtEnd();
  // The next line without its line end, then moves past the line end. False when a read failure
  // cut the line short (it holds the bytes read so far); a failure while looking for the LF
  // after a CR leaves the line whole, and ends the file at the next read instead.
  bool ReadLine(std::string& line);
  // The read that failed since the file was opened: why it failed, or for a file that did not
  // open, why it did not.
  [[nodiscard]] FileError Failure() const { return failure_; }
  [[nodiscard]] bool Failed() const { return failure_.Failed(); }
  void Close();

 private:
  void Reset(FileError opened);
  bool Fill();

  os::Handle handle_ = os::kNoHandle;
  std::unique_ptr<char[]> buffer_;
  std::string bytes_;           // what OpenBytes was given
  Source source_;               // what OpenSource was given
  const char* data_ = nullptr;  // buffer_ or bytes_
  bool in_memory_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  FileError failure_;
  bool at_end_ = false;
  bool limited_ = false;  // to be read as exactly limit_ bytes
  std::uint64_t limit_ = 0;
  std::uint64_t read_ = 0;                       // bytes read from the file
  FileError not_open_error_{kErrorFileNotOpen};  // why the file is not open
};

}  // namespace platform

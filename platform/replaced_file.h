// A file put in place whole: written beside its final name under a temporary one that says what
// it will become, flushed to disk and renamed over the final name, so that the path holds its
// old content or all of the new. Never raises: the first failure (file_error.h) is kept, and
// returned by the calls that follow it.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_error.h"

namespace platform {

class ReplacedFile {
 public:
  ReplacedFile() = default;
  // A temporary file not yet put in place is removed.
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Removes what runs killed before their Commit left beside path under Open's temporary names
  // for tag: this user's regular files that no live Open holds.
  static void RemoveStale(const std::string& path, std::string_view tag);

  // Refuses a symbolic link (kErrorSymbolicLink), a folder (kErrorFolder) and anything else that
  // is not a regular file (kErrorNotRegularFile) at path, then creates ".NAME.TAG-XXXXXX" in
  // path's folder. A file that is replaced keeps its permission bits (and, where this process
  // may set them, its owner and group); a new one gets 0666 less the umask.
  FileError Open(const std::string& path, std::string_view tag);
  [[nodiscard]] bool IsOpen() const { return handle_ != kClosed; }
  [[nodiscard]] const std::string& TemporaryPath() const { return temporary_; }
  // Appends bytes; after a failure nothing more is written.
  void Write(std::string_view bytes);
  // The first failure so far.
  [[nodiscard]] FileError Error() const { return FileError(error_); }
  // Flushes what was written to disk, as Commit does first; the first failure.
  FileError Sync();
  // Flushes, closes and renames the temporary file over the final name; on any failure the
  // temporary file is removed and the final name left as it was. The first failure.
  FileError Commit();
  // Removes the temporary file; the final name stays as it was.
  void Abandon();

 private:
  static constexpr long long kClosed = -1;
  long long handle_ = kClosed;
  std::string path_;
  std::string temporary_;
  int error_ = 0;
  bool synced_ = false;
};

}  // namespace platform

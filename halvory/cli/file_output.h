// The file the halvory command writes: the old one is replaced whole or not at all, and never
// when it is the store.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvory::cli {

// Why a file was not written, in plain words ("it is the store ...", "No space left on device").
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses a path that is the store or one of its journal files (-wal, -shm, -journal): by
// identity (device and inode), so a hard link or a symbolic link to one is caught too, and by
// name in the store's folder, since the journal files come and go.
void RefuseStoreFiles(const std::string& path, const std::string& store_path);

// Writes content to path through a temporary file in path's folder (".NAME.halvory-export-
// XXXXXX" for path NAME), flushed to disk and renamed over path: path holds its old content or
// all of the new, and on any failure the temporary file is removed, as it is when a signal
// ends the process meanwhile (SIGINT, SIGTERM, SIGHUP, SIGPIPE and the others it can catch).
// A file that is replaced keeps its permission bits (and, where this process may set them,
// its owner and group); a new one gets 0666 less the umask. A symbolic link, a folder or
// anything else that is not a regular file at path is refused, not followed or replaced. A
// file size limit fails the write (EFBIG) rather than killing the process.
void ReplaceFile(const std::string& path, std::string_view content);

// As above, with the content made while it is written: produce calls write for each piece. A
// throw from produce leaves path as it was and goes on to the caller.
using ContentWriter = std::function<void(std::string_view)>;
void ReplaceFile(const std::string& path, const std::function<void(const ContentWriter&)>& produce);

}  // namespace halvory::cli

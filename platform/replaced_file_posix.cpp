#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"
#include "platform/replaced_file.h"

namespace platform {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// Beside the file it will become and named after it, so a file left by kill -9 or a power loss
// says what it was. A long name is cut, never inside a UTF-8 character.
std::string TemporaryPattern(const std::string& path, std::string_view tag) {
  constexpr std::size_t kMostOfTheName = 200;  // names are at most 255 bytes
  const std::string base = path.substr(path.rfind('/') + 1);
  std::size_t end = std::min(base.size(), kMostOfTheName);
  while (end > 0 && end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) {
    --end;
  }
  return FolderOf(path) + "/." + base.substr(0, end) + "." + std::string(tag) + "-XXXXXX";
}

}  // namespace

ReplacedFile::~ReplacedFile() { Abandon(); }

int ReplacedFile::Open(const std::string& path, std::string_view tag) {
  Abandon();
  error_ = 0;
  synced_ = false;
  path_ = path;
  struct stat old;
  const bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return error_ = errno;
  if (replacing && S_ISLNK(old.st_mode)) return error_ = kErrorSymbolicLink;
  if (replacing && S_ISDIR(old.st_mode)) return error_ = kErrorFolder;
  if (replacing && !S_ISREG(old.st_mode)) return error_ = kErrorNotRegularFile;
  mode_t mode = 0;
  if (replacing) {
    mode = old.st_mode & 0777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // A file size limit fails the write (EFBIG) rather than killing the process.
  ::signal(SIGXFSZ, SIG_IGN);
  temporary_ = TemporaryPattern(path, tag);
  const int fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd < 0) {
    temporary_.clear();
    return error_ = errno;
  }
  handle_ = fd;
  if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Best effort: only the owner and group this process may give.
  }
  if (::fchmod(fd, mode) != 0) error_ = errno;
  return error_;
}

void ReplacedFile::Write(std::string_view bytes) {
  if (handle_ == kClosed && error_ == 0) error_ = kErrorFileNotOpen;
  for (std::size_t done = 0; error_ == 0 && done < bytes.size();) {
    const ssize_t wrote =
        ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      error_ = wrote == 0 ? ENOSPC : errno;
    }
  }
}

int ReplacedFile::Sync() {
  if (handle_ == kClosed) return error_ != 0 ? error_ : error_ = kErrorFileNotOpen;
  if (error_ == 0 && !synced_ && ::fsync(static_cast<int>(handle_)) != 0) error_ = errno;
  synced_ = error_ == 0;
  return error_;
}

int ReplacedFile::Commit() {
  if (handle_ == kClosed) return error_ != 0 ? error_ : error_ = kErrorFileNotOpen;
  const int fd = static_cast<int>(handle_);
  (void)Sync();
  if (::close(fd) != 0 && error_ == 0) error_ = errno;
  handle_ = kClosed;
  if (error_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return error_;
  }
  temporary_.clear();
  if (const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);  // the rename itself on disk; a folder that cannot be synced is no error
    ::close(folder);
  }
  return 0;
}

void ReplacedFile::Abandon() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace platform

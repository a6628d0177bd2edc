#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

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

// The lock a temporary file's writer holds on it until it is put in place or removed: taking it
// tells a live writer from a killed one. Released by the kernel when the writer dies.
bool TakeWriterLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

void ReplacedFile::RemoveStale(const std::string& path, std::string_view tag) {
  const std::string pattern = TemporaryPattern(path, tag);
  const std::string folder = FolderOf(path);
  const std::string prefix = pattern.substr(folder.size() + 1, pattern.size() - folder.size() - 7);
  std::vector<std::string> found;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        found.push_back(folder + "/" + std::string(name));
      }
    }
    ::closedir(listing);
  }
  for (const std::string& file : found) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        TakeWriterLock(fd)) {
      ::unlink(file.c_str());
    }
    ::close(fd);
  }
}

ReplacedFile::~ReplacedFile() { Abandon(); }

FileError ReplacedFile::Open(const std::string& path, std::string_view tag) {
  Abandon();
  error_ = 0;
  synced_ = false;
  path_ = path;
  struct stat old;
  const bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return FileError(error_ = errno);
  if (replacing && S_ISLNK(old.st_mode)) return FileError(error_ = kErrorSymbolicLink);
  if (replacing && S_ISDIR(old.st_mode)) return FileError(error_ = kErrorFolder);
  if (replacing && !S_ISREG(old.st_mode)) return FileError(error_ = kErrorNotRegularFile);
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
  int fd = -1;
  for (;;) {
    temporary_ = TemporaryPattern(path, tag);
    fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
      temporary_.clear();
      return FileError(error_ = errno);
    }
    // Still ours once locked: a RemoveStale that came first has removed it, and another is made.
    // Where nothing can be locked, no RemoveStale removes anything either.
    if (!TakeWriterLock(fd)) {
      if (errno != EAGAIN && errno != EACCES) break;
    } else if (struct stat mine, named;
               ::fstat(fd, &mine) != 0 ||
               (::stat(temporary_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                mine.st_ino == named.st_ino)) {
      break;
    }
    ::close(fd);
  }
  handle_ = fd;
  if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Best effort: only the owner and group this process may give.
  }
  if (::fchmod(fd, mode) != 0) error_ = errno;
  return FileError(error_);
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

FileError ReplacedFile::Sync() {
  if (handle_ == kClosed) return FileError(error_ != 0 ? error_ : error_ = kErrorFileNotOpen);
  if (error_ == 0 && !synced_ && ::fsync(static_cast<int>(handle_)) != 0) error_ = errno;
  synced_ = error_ == 0;
  return FileError(error_);
}

FileError ReplacedFile::Commit() {
  if (handle_ == kClosed) return FileError(error_ != 0 ? error_ : error_ = kErrorFileNotOpen);
  const int fd = static_cast<int>(handle_);
  (void)Sync();
  if (::close(fd) != 0 && error_ == 0) error_ = errno;
  handle_ = kClosed;
  if (error_ == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return FileError(error_);
  }
  temporary_.clear();
  if (const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);  // the rename itself on disk; a folder that cannot be synced is no error
    ::close(folder);
  }
  return {};
}

void ReplacedFile::Abandon() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace platform

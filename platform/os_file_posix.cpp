/*
 * The POSIX side of the file layer, where a Handle holds a file descriptor. Each open uses
 * O_NONBLOCK so that a pipe or device answers at once, checks the file type through fstat on the
 * open descriptor, then switches back to blocking. CreateForWriting looks with lstat and opens
 * without following links or emptying. It then checks type, identity against the source, link
 * count and an flock lock, and only after that truncates, keeping a duplicated descriptor as the
 * hold. FileFacts come from stat, with the last write in nanoseconds.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os_file.h"

namespace platform::os {
namespace {
// The caller evaluates code before close runs, so close cannot alter the errno being reported.
FileError FailedClosing(int fd, int code) {
  ::close(fd);
  return FileError(code);
}

void FromStat(const struct stat& info, FileFacts& facts) {
  facts.volume = static_cast<std::uint64_t>(info.st_dev);
  facts.index = static_cast<std::uint64_t>(info.st_ino);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  // For example, 5 seconds and 250 nanoseconds give 5000000250.
  facts.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// A file system that has no locks at all, as against a lock someone else holds.
bool CannotLock(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS; }

// Clears O_NONBLOCK once the checks pass, so later reads wait for data. It is false with errno set
// when either fcntl fails.
bool Blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
}  // namespace

// POSIX has no share modes, so Sharing is ignored.
FileError OpenForReading(const std::string& path, Handle& handle, Sharing) {
  handle = kNoHandle;
  // Without O_NONBLOCK a named pipe would wait here for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileError(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0) return FailedClosing(fd, errno);
  // A folder opens on POSIX, but it is not a file to read.
  if (S_ISDIR(info.st_mode)) return FailedClosing(fd, EISDIR);
  // A FIFO opens at once because of O_NONBLOCK and is refused here without ever being read.
  if (!S_ISREG(info.st_mode)) return FailedClosing(fd, kErrorNotRegularFile);
  if (!Blocking(fd)) return FailedClosing(fd, errno);
  handle = fd;
  return {};
}

FileError Facts(Handle handle, FileFacts& facts) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0) return FileError(errno);
  FromStat(info, facts);
  return {};
}

bool PathFacts(const std::string& path, FileFacts& facts) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  FromStat(info, facts);
  return true;
}

FileError OpenWritten(const std::string& path, const FileFacts& written, Handle& handle) {
  handle = kNoHandle;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW makes a link at the path fail with ELOOP. The lstat confirms that a link is
    // there, and that case becomes kErrorReplaced; otherwise the system's code is returned.
    const int code = errno;
    struct stat info;
    return FileError(code == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                         ? kErrorReplaced
                         : code);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) return FailedClosing(fd, errno);
  FileFacts facts;
  FromStat(info, facts);
  // Identity is by device and inode, so a different file written to the same path is refused.
  if (!S_ISREG(info.st_mode) || !facts.SameFile(written)) return FailedClosing(fd, kErrorReplaced);
  if (!Blocking(fd)) return FailedClosing(fd, errno);
  handle = fd;
  return {};
}

FileError CreateForWriting(const std::string& path, Handle source, Handle& handle, Handle& hold) {
  handle = kNoHandle;
  hold = kNoHandle;
  // Look before opening: opening a device or a pipe can have effects of its own.
  struct stat info;
  // When nothing is at the path, the open below creates the file. A folder passes this look, and
  // opening it for writing then fails with EISDIR.
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return FileError(kErrorSymbolicLink);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return FileError(kErrorNotRegularFile);
  }
  // Not emptied yet: only once it is known to be ours to empty.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ELOOP is also what a link put there since the look gives.
    const int code = errno;
    return FileError(code == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                         ? kErrorSymbolicLink
                         : code);
  }
  if (::fstat(fd, &info) != 0) return FailedClosing(fd, errno);
  if (!S_ISREG(info.st_mode)) return FailedClosing(fd, kErrorNotRegularFile);
  struct stat source_info;
  // If fstat on the source fails, the same-file check is skipped.
  if (source != kNoHandle && ::fstat(static_cast<int>(source), &source_info) == 0 &&
      source_info.st_dev == info.st_dev && source_info.st_ino == info.st_ino) {
    return FailedClosing(fd, kErrorSameFile);
  }
  // With a second name, emptying and writing would also change the file seen under that other
  // path.
  if (info.st_nlink > 1) return FailedClosing(fd, kErrorOtherNames);
  // The lock belongs to the open file, which the duplicate keeps open after fd is closed.
  bool locked = true;
  // LOCK_NB turns another holder's lock into EWOULDBLOCK, returned as kErrorInUse instead of
  // waiting. A file system with no locks goes on unlocked and hold stays kNoHandle.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (!CannotLock(code)) return FailedClosing(fd, code == EWOULDBLOCK ? kErrorInUse : code);
    locked = false;
  }
  // Truncation comes only after every refusal has been checked, so a refused file keeps its
  // contents.
  if (!Blocking(fd) || ::ftruncate(fd, 0) != 0) return FailedClosing(fd, errno);
  if (locked) {
    hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hold < 0) {
      hold = kNoHandle;
      return FailedClosing(fd, errno);
    }
  }
  handle = fd;
  return {};
}

// Makes the same checks as CreateForWriting without opening anything. When the path is absent it
// asks whether the folder is writable. For example, "out.txt" tests ".", "/x" tests "/", and
// "a/b/c" tests "a/b".
FileError CheckCreatable(const std::string& path, Handle source) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return FileError(errno);
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    // An immutable folder and a read-only file system say so here, as they would to open.
    return FileError(::access(folder.c_str(), W_OK) == 0 ? 0 : errno);
  }
  if (S_ISLNK(info.st_mode)) return FileError(kErrorSymbolicLink);
  if (S_ISDIR(info.st_mode)) return FileError(EISDIR);
  if (!S_ISREG(info.st_mode)) return FileError(kErrorNotRegularFile);
  struct stat source_info;
  if (source != kNoHandle && ::fstat(static_cast<int>(source), &source_info) == 0 &&
      source_info.st_dev == info.st_dev && source_info.st_ino == info.st_ino) {
    return FileError(kErrorSameFile);
  }
  if (info.st_nlink > 1) return FileError(kErrorOtherNames);
  // access checks with the real user and group IDs.
  return FileError(::access(path.c_str(), W_OK) == 0 ? 0 : errno);
}

// Interrupted reads are retried; a read may return fewer than size bytes, and 0 means the end.
FileError Read(Handle handle, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle), buffer, size);
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return {};
    }
    if (errno != EINTR) return FileError(errno);
  }
}

// Partial writes are continued from where they stopped until every byte is written, and EINTR is
// retried.
FileError WriteAll(Handle handle, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = ::write(static_cast<int>(handle), bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return FileError(errno);
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

FileError Size(Handle handle, std::uint64_t& size) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0) return FileError(errno);
  size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

FileError Close(Handle handle) {
  // EINTR counts as closed; any other failure returns errno.
  if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) return FileError(errno);
  return {};
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so only length bytes are used; on failure the result is
  // empty.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string ErrorText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

// No double-byte code page applies here, so no byte starts a two-byte character.
bool IsLeadByte(unsigned char) { return false; }

}  // namespace platform::os

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_error.h"
#include "platform/os_file.h"

namespace platform::os {
namespace {
Handle Failed() {
  RecordFileError(errno);
  return kNoHandle;
}
}  // namespace

Handle OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed();
  // A folder opens on POSIX, but it is not a file to read.
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return Failed();
  }
  return fd;
}

Handle CreateForWriting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? Failed() : fd;
}

std::int64_t Read(Handle handle, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle), buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    RecordFileError(errno);
    return -1;
  }
}

bool WriteAll(Handle handle, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = ::write(static_cast<int>(handle), bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      RecordFileError(errno);
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool Size(Handle handle, std::uint64_t& size) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0) {
    RecordFileError(errno);
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool Close(Handle handle) {
  if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) {
    RecordFileError(errno);
    return false;
  }
  return true;
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string ErrorText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

bool IsLeadByte(unsigned char) { return false; }

}  // namespace platform::os

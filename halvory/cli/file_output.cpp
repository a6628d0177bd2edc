#include "halvory/cli/file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace halvory::cli {
namespace {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         SameFile(first, second);
}

}  // namespace

void RefuseStoreFiles(const std::string& path, const std::string& store_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = store_path + suffix;
    if (SameFile(path, file) ||
        (BaseOf(path) == BaseOf(file) && SameFile(FolderOf(path), FolderOf(file)))) {
      throw OutputError(*suffix ? "it is a journal file of the store " + store_path
                                : "it is the store " + store_path + " itself");
    }
  }
}

void ReplaceFile(const std::string& path, std::string_view content) {
  ReplaceFile(path, [content](const ContentWriter& write) { write(content); });
}

void ReplaceFile(const std::string& path,
                 const std::function<void(const ContentWriter&)>& produce) {
  struct stat old;
  bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) throw OutputError(std::strerror(errno));
  if (replacing && S_ISLNK(old.st_mode)) {
    std::vector<char> target(4096);
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    std::string to = length > 0 ? " to " + std::string(target.data(), length) : "";
    throw OutputError("it is a symbolic link" + to +
                      "; to replace the file it points to, name that file");
  }
  if (replacing && S_ISDIR(old.st_mode)) throw OutputError("it is a folder");
  if (replacing && !S_ISREG(old.st_mode)) throw OutputError("it is not a regular file");
  mode_t mode = 0;
  if (replacing) {
    mode = old.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  ::signal(SIGXFSZ, SIG_IGN);
  sigset_t interrupting;
  sigset_t saved;
  sigemptyset(&interrupting);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interrupting, signal);
  ::sigprocmask(SIG_BLOCK, &interrupting, &saved);

  std::string temporary = FolderOf(path) + "/.halvory-export-XXXXXX";
  int error = 0;
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Best effort: only the owner and group this process may give.
    }
    if (::fchmod(fd, mode) != 0) error = errno;
    std::exception_ptr thrown;
    try {
      produce([fd, &error](std::string_view content) {
        for (std::size_t done = 0; error == 0 && done < content.size();) {
          ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
          if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
          } else if (wrote == 0 || errno != EINTR) {
            error = wrote == 0 ? ENOSPC : errno;
          }
        }
      });
    } catch (...) {
      thrown = std::current_exception();
      if (error == 0) error = -1;
    }
    if (thrown) {
      ::close(fd);
      ::unlink(temporary.c_str());
      ::sigprocmask(SIG_SETMASK, &saved, nullptr);
      std::rethrow_exception(thrown);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temporary.c_str());
    } else if (int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
               folder >= 0) {
      ::fsync(folder);  // the rename itself on disk; a folder that cannot be synced is no error
      ::close(folder);
    }
  }
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (error != 0) throw OutputError(std::strerror(error));
}

}  // namespace halvory::cli

#include "halvory/cli/file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "halvory/utf.h"

namespace halvory::cli {
namespace {

// The signals that end the process by default and that it can catch.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// The temporary file being written, for the handler to remove; set and cleared while the
// signals are blocked.
const char* volatile g_temporary = nullptr;

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (const char* temporary = g_temporary) ::unlink(temporary);
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered when the handler returns: the process ends as that signal says
}

// Ending signals wait from its construction; once Watch names the temporary file, a signal
// removes it before it ends the process, until Hold makes them wait again for the rename. At
// its end the signals are as they were before it.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard() {
    sigemptyset(&ending_);
    for (int signal : kEndingSignals) sigaddset(&ending_, signal);
    ::sigprocmask(SIG_BLOCK, &ending_, &mask_);
  }
  ~TemporaryFileGuard() {
    Hold();
    if (g_temporary) {
      g_temporary = nullptr;
      for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  void Watch(const std::string& temporary) {
    g_temporary = temporary.c_str();
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndEnd;
    action.sa_mask = ending_;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &saved_[i]);
    }
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }
  void Hold() { ::sigprocmask(SIG_BLOCK, &ending_, nullptr); }

 private:
  sigset_t ending_{};
  sigset_t mask_{};
  struct sigaction saved_[std::size(kEndingSignals)]{};
};

// ".cal.ics.halvory-export-XXXXXX": beside the file it will become and named after it, so a
// file left by kill -9 or a power loss says what it was. A long name is cut, by characters.
std::string TemporaryPattern(const std::string& folder, const std::string& base) {
  constexpr std::size_t kMostOfTheName = 200;  // names are at most 255 bytes
  std::size_t end = 0;
  while (end < base.size()) {
    std::optional<Utf8Char> next = DecodeUtf8(std::string_view(base).substr(end));
    std::size_t length = next ? next->length : 1;
    if (end + length > kMostOfTheName) break;
    end += length;
  }
  return folder + "/." + base.substr(0, end) + ".halvory-export-XXXXXX";
}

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
  std::string temporary = TemporaryPattern(FolderOf(path), BaseOf(path));
  int error = 0;
  {
    TemporaryFileGuard guard;
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      error = errno;
    } else {
      guard.Watch(temporary);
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
      }
      if (thrown) {
        ::close(fd);
        ::unlink(temporary.c_str());
        std::rethrow_exception(thrown);
      }
      if (error == 0 && ::fsync(fd) != 0) error = errno;
      if (::close(fd) != 0 && error == 0) error = errno;
      guard.Hold();
      if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
      if (error != 0) ::unlink(temporary.c_str());
    }
  }
  if (error == 0) {
    if (int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
      ::fsync(folder);  // the rename itself on disk; a folder that cannot be synced is no error
      ::close(folder);
    }
  }
  if (error != 0) throw OutputError(std::strerror(error));
}

}  // namespace halvory::cli

/*
 * Replaces a file whole through a temporary file in its folder, and refuses to write onto the
 * SQLite store or its journals. ReplaceFile opens the file through platform::ReplacedFile and
 * hands produce a writer into the temporary file. It commits only when produce returns, and
 * abandons the temporary file when produce throws. TemporaryFileGuard keeps the ending signals
 * blocked except while the content is written; during that time a signal removes the temporary
 * file before ending the process. The signal mask and handlers are put back before any error
 * reaches the caller.
 */
#include "halvory/cli/file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/file_error.h"
#include "platform/replaced_file.h"

namespace halvory::cli {
namespace {

// The signals that end the process by default and that it can catch.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// The temporary file being written, for the handler to remove; set and cleared while the
// signals are blocked.
const char* volatile g_temporary = nullptr;

// raise only marks the signal pending, because it is blocked while its handler runs.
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
  // Blocks the ending signals at once and saves the previous mask, so no signal can come between
  // opening the temporary file and naming it in Watch.
  TemporaryFileGuard() {
    sigemptyset(&ending_);
    for (int signal : kEndingSignals) sigaddset(&ending_, signal);
    ::sigprocmask(SIG_BLOCK, &ending_, &mask_);
  }
  // The handlers are restored only if Watch installed them, as g_temporary shows. Restoring the
  // mask last lets a signal that arrived while blocked be delivered with its former action, after
  // the temporary file is renamed or abandoned.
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
    // Set while the signals are blocked, so the handler never sees a half-updated pointer. The
    // string must outlive the guard's watch.
    g_temporary = temporary.c_str();
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndEnd;
    // With every ending signal blocked inside the handler, a second signal cannot interrupt the
    // unlink.
    action.sa_mask = ending_;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &saved_[i]);
    }
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }
  // Used before the commit rename or the abandon, so the handler cannot remove the temporary file
  // while its name is changing.
  void Hold() { ::sigprocmask(SIG_BLOCK, &ending_, nullptr); }

 private:
  sigset_t ending_{};
  sigset_t mask_{};
  struct sigaction saved_[std::size(kEndingSignals)]{};
};

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Examples: "a/b" gives "a", "/x" gives "/", "x" gives ".".
  return path.substr(0, slash == 0 ? 1 : slash);
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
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
    // Two tests: the same inode catches another spelling or a hard link of an existing file, and
    // the same name in the same folder catches a journal that does not exist yet. Example: store
    // /d/h.db, and ./h.db-wal run from /d, is refused.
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
  platform::FileError error;
  {
    TemporaryFileGuard guard;
    platform::ReplacedFile file;
    error = file.Open(path, "halvory-export");
    if (error.code() == platform::kErrorSymbolicLink) {
      std::vector<char> target(4096);
      // readlink does not add a terminator, so only its returned length is used.
      ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      std::string to = length > 0 ? " to " + std::string(target.data(), length) : "";
      throw OutputError("it is a symbolic link" + to +
                        "; to replace the file it points to, name that file");
    }
    if (error.code() == platform::kErrorFolder) throw OutputError("it is a folder");
    if (error.code() == platform::kErrorNotRegularFile) {
      throw OutputError("it is not a regular file");
    }
    // When Open failed for another reason, the file is not open and error carries the failure,
    // which is thrown after the block.
    if (file.IsOpen()) {
      guard.Watch(file.TemporaryPath());
      std::exception_ptr thrown;
      try {
        produce([&file](std::string_view content) { file.Write(content); });
      } catch (...) {
        thrown = std::current_exception();
      }
      // Signals are held before the temporary file is abandoned, then produce's own exception is
      // rethrown unchanged.
      if (thrown) {
        guard.Hold();
        file.Abandon();
        std::rethrow_exception(thrown);
      }
      (void)file.Sync();
      guard.Hold();
      // error now holds the commit result, which decides whether the function throws.
      error = file.Commit();
    }
  }
  // Thrown after the block, so the guard has already restored the signals.
  if (error.Failed()) throw OutputError(std::strerror(error.code()));
}

}  // namespace halvory::cli

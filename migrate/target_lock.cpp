#include "migrate/target_lock.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "migrate/export_run.h"
#include "migrate/journal.h"
#include "migrate/signals.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace migrate {
namespace {

constexpr char kWaiting[] = "waiting for another morvane-migrate run into the same calendar";

// How often a waiting run looks again: a blocking wait could not see a stop signal, as the
// handlers restart interrupted calls.
constexpr std::chrono::milliseconds kLookAgain{20};

}  // namespace

std::filesystem::path LockFolder() {
  const std::filesystem::path journals = JournalFolder();
  return journals.parent_path() / (journals.filename().string() + "-locks");
}

#if defined(_WIN32)

TargetLock::TargetLock(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path path = folder / (name + ".lock");
  HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw JournalError("Cannot make the lock file " + path.string() + ": " +
                       std::system_category().message(static_cast<int>(GetLastError())));
  }
  handle_ = handle;
  bool told = false;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
      PrintError("the lock file " + path.string() +
                 " cannot be locked; another run into the same calendar would not wait");
      return;
    }
    if (!told) PrintError(kWaiting);
    told = true;
    if (StopSignal() != 0) throw Stopped{};
    std::this_thread::sleep_for(kLookAgain);
  }
}

TargetLock::~TargetLock() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

#else

TargetLock::TargetLock(const std::filesystem::path& folder, const std::string& name) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const std::string path = (folder / (name + ".lock")).string();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    // A folder that could not be made is the cause, not the missing file it left.
    const std::string why = made ? made.message() : std::generic_category().message(errno);
    throw JournalError("Cannot make the lock file " + path + ": " + why);
  }
  // flock, not a record lock: no close of another descriptor of the process can drop it.
  bool told = false;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      PrintError("the lock file " + path + " cannot be locked (" +
                 std::generic_category().message(errno) +
                 "); another run into the same calendar would not wait");
      return;
    }
    if (!told) PrintError(kWaiting);
    told = true;
    if (StopSignal() != 0) throw Stopped{};
    std::this_thread::sleep_for(kLookAgain);
  }
}

TargetLock::~TargetLock() {
  if (fd_ >= 0) ::close(fd_);
}

#endif

}  // namespace migrate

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

enum class Attempt { kTaken, kHeld, kCannotLock };

// One try at the lock without waiting; why says, where the system tells it, why it cannot lock.
#if defined(_WIN32)
using LockHandle = void*;

Attempt TryLock(LockHandle handle, std::string&) {
  OVERLAPPED at{};
  if (LockFileEx(static_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                 0, 1, 0, &at)) {
    return Attempt::kTaken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::kHeld : Attempt::kCannotLock;
}
#else
using LockHandle = int;

Attempt TryLock(LockHandle fd, std::string& why) {
  // flock, not a record lock: no close of another descriptor of the process can drop it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Attempt::kHeld;
    why = " (" + std::generic_category().message(errno) + ")";
    return Attempt::kCannotLock;
  }
  return Attempt::kTaken;
}
#endif

// Tries until the lock is taken, saying once that it waits; a file system that cannot lock is
// said, and the run goes on without the lock.
void WaitForLock(LockHandle handle, const std::string& path) {
  bool told = false;
  for (;;) {
    std::string why;
    switch (TryLock(handle, why)) {
      case Attempt::kTaken:
        return;
      case Attempt::kCannotLock:
        PrintError("the lock file " + path + " cannot be locked" + why +
                   "; another run into the same calendar would not wait");
        return;
      case Attempt::kHeld:
        break;
    }
    if (!told) PrintError(kWaiting);
    told = true;
    if (StopSignal() != 0) throw Stopped{};
    std::this_thread::sleep_for(kLookAgain);
  }
}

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
    throw JournalFailure("Cannot make the lock file " + path.string() + ": " +
                         std::system_category().message(static_cast<int>(GetLastError())));
  }
  handle_ = handle;
  WaitForLock(handle_, path.string());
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
    throw JournalFailure("Cannot make the lock file " + path + ": " + why);
  }
  WaitForLock(fd_, path);
}

TargetLock::~TargetLock() {
  if (fd_ >= 0) ::close(fd_);
}

#endif

}  // namespace migrate

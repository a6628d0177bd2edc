// One run per target at a time: a lock on a file beside the target's journal, held from before
// the journal is read until the run ends. The kernel drops it with the process, however the run
// dies, so a killed run never leaves the next one waiting.
#pragma once

#include <filesystem>
#include <string>

namespace migrate {

// Beside the journals' folder, not in it: what is in there is journals.
[[nodiscard]] std::filesystem::path LockFolder();

class TargetLock {
 public:
  // Takes the lock on folder/NAME.lock, waiting for a run that holds it (saying so once on
  // standard error). A file system that cannot lock gives a run without the lock, said once.
  // Throws Stopped when a stop signal comes while it waits, a journal failure when the lock file
  // cannot be made.
  TargetLock(const std::filesystem::path& folder, const std::string& name);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace migrate

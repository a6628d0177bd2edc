// The store's locks belong to its connection's descriptors, not to the process.
//
// SQLite's unix layer takes POSIX record locks, and a process loses every one of them on a file
// when it closes any descriptor of that file: Qt's file models open and close every file of the
// folders they show, so a dialog or the file box could drop the store's locks, and another
// program would then take itself for the store's last user, checkpoint and delete the journal
// the window still writes to. Open-file-description locks conflict with the same locks and with
// other processes' POSIX locks, but go only with the descriptor that took them.
//
// The override is the unix layer's own, for the whole process: every unix file layer of SQLite
// shares one table of system calls, and one lock record and one -shm descriptor per file, so a
// file layer of our own could not lock differently from the others on the same file. In-process
// sharing stays right because the process keeps one connection per store file (see Store::Open):
// SQLite then locks each file through one descriptor, as the -shm always is.
#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdarg>

#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

#ifdef F_OFD_SETLK

using Fcntl = int (*)(int, int, ...);
Fcntl system_fcntl = nullptr;

int DescriptorFcntl(int fd, int command, ...) {
  std::va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  const int own = command == F_SETLK    ? F_OFD_SETLK
                  : command == F_SETLKW ? F_OFD_SETLKW
                  : command == F_GETLK  ? F_OFD_GETLK
                                        : 0;
  if (own == 0) return system_fcntl(fd, command, argument);
  auto* lock = static_cast<struct flock*>(argument);
  lock->l_pid = 0;  // asked of these commands
  const int result = system_fcntl(fd, own, lock);
  // A kernel or file system without them: the process's POSIX locks, as SQLite asked.
  if (result != 0 && errno == EINVAL) return system_fcntl(fd, command, lock);
  return result;
}

bool Install() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return false;
  system_fcntl = reinterpret_cast<Fcntl>(vfs->xGetSystemCall(vfs, "fcntl"));
  return system_fcntl &&
         vfs->xSetSystemCall(vfs, "fcntl",
                             reinterpret_cast<sqlite3_syscall_ptr>(&DescriptorFcntl)) == SQLITE_OK;
}

#else

bool Install() { return false; }

#endif

// Before main, so that no connection of the process, a store's or another's on the same file,
// ever locks the other way.
[[maybe_unused]] const bool installed_at_start = UseDescriptorLocks();

}  // namespace

bool UseDescriptorLocks() {
  static const bool installed = Install();
  return installed;
}

}  // namespace halvory

// The files beside a store are the store's own, or SQLite never reads or writes them.
//
// SQLite opens a store's journal (-wal), its index (-shm) and a rollback journal (-journal) by
// name, following links, and takes whatever file is there: in a folder others can write, a file
// planted before the store's first use would hold every item the store logs, and emptying it
// would lose them. The unix layer's `open` (its system-call table, as store_locks.cpp overrides
// `fcntl`) is replaced by one that, for the companions of the files a store opened, never follows
// a link, never blocks on a FIFO, makes a new file with the store file's mode (and owner, when
// run by root), and refuses an existing one that is no regular file, is not owned by the store
// file's owner, or lets group or others do more than the store file does. The refusal is kept
// for the store's message, which names the file and what is wrong with it.
//
// The main file's open is seen too: its device and inode tell a connection's file from the one
// its path names later (a store removed or replaced between two runs of the window).
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

// As the unix layer calls it (its osOpen): always with a mode.
using Open = int (*)(const char*, int, int);
Open system_open = nullptr;

std::mutex guarded_mutex;
// The full names (as SQLite names them) of the files stores opened; kept for the process's life,
// a few per store.
std::set<std::string, std::less<>>& Guarded() {
  static std::set<std::string, std::less<>> names;
  return names;
}

thread_local std::optional<std::string> refusal;
thread_local std::optional<FileIdentity> opened_main;

struct Companion {
  const char* suffix;
  const char* what;
};
constexpr Companion kCompanions[] = {
    {"-wal", "journal"}, {"-shm", "index"}, {"-journal", "rollback journal"}};

// The companion a name is of a guarded store file, if it is one.
const Companion* CompanionOf(std::string_view name, std::string_view* main) {
  std::lock_guard<std::mutex> lock(guarded_mutex);
  for (const Companion& companion : kCompanions) {
    if (name.ends_with(companion.suffix)) {
      std::string_view prefix = name.substr(0, name.size() - std::strlen(companion.suffix));
      if (Guarded().find(prefix) != Guarded().end()) {
        *main = prefix;
        return &companion;
      }
    }
  }
  return nullptr;
}

bool IsGuardedMain(std::string_view name) {
  std::lock_guard<std::mutex> lock(guarded_mutex);
  return Guarded().find(name) != Guarded().end();
}

std::string UserName(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name && *entry->pw_name) {
    return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link, which the store does not follow";
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  return "not a regular file";
}

// What is wrong with the file at a companion's name for the store file `store`; empty: nothing.
std::string Wrong(const struct stat& file, const struct stat& store) {
  if (!S_ISREG(file.st_mode)) return "is " + KindOf(file.st_mode);
  if (file.st_uid != store.st_uid) {
    return "belongs to " + UserName(file.st_uid) + ", not to the store's owner " +
           UserName(store.st_uid);
  }
  if ((file.st_mode & 077 & ~store.st_mode) != 0) {
    return "has mode " + Mode(file.st_mode) + ", which lets group or others do more than the " +
           "store's own " + Mode(store.st_mode);
  }
  return "";
}

int Refused(std::string_view name, const Companion& companion, const std::string& wrong) {
  refusal = std::string("its ") + companion.what + " " + std::string(name) + " " + wrong;
  errno = EACCES;
  return -1;
}

// A companion SQLite asks for: made new with the store's mode and owner, or opened as it is and
// checked.
int OpenCompanion(const char* name, int flags, int mode, std::string_view main,
                  const Companion& companion) {
  struct stat store;
  if (::stat(std::string(main).c_str(), &store) != 0) return -1;
  flags |= O_NOFOLLOW;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (flags & O_CREAT) {
      const int fd = system_open(name, flags | O_EXCL, mode);
      if (fd >= 0) {
        // The umask has no say: the store's companions may be read by whom the store may.
        if (::fchmod(fd, store.st_mode & 0777) != 0 ||
            (::geteuid() == 0 && ::fchown(fd, store.st_uid, store.st_gid) != 0)) {
          const int error = errno;
          ::unlink(name);
          ::close(fd);
          errno = error;
          return -1;
        }
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    // O_NONBLOCK: a FIFO opens at once, to be refused.
    const int fd = system_open(name, (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK, mode);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT && (flags & O_CREAT)) continue;  // removed meanwhile: made anew
      struct stat found;
      if (::lstat(name, &found) == 0 && !S_ISREG(found.st_mode)) {
        return Refused(name, companion, Wrong(found, store));
      }
      errno = error;
      return -1;
    }
    struct stat found;
    std::string wrong = ::fstat(fd, &found) == 0 ? Wrong(found, store) : std::strerror(errno);
    if (wrong.empty() && (flags & O_NONBLOCK) == 0 &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      wrong = std::strerror(errno);
    }
    if (wrong.empty()) return fd;
    ::close(fd);
    return Refused(name, companion, wrong);
  }
  errno = ENOENT;
  return -1;
}

int GuardedOpen(const char* name, int flags, int mode) {
  std::string_view main;
  if (const Companion* companion = CompanionOf(name, &main)) {
    return OpenCompanion(name, flags, mode, main, *companion);
  }
  const int fd = system_open(name, flags, mode);
  if (fd >= 0 && IsGuardedMain(name)) {
    struct stat info;
    if (::fstat(fd, &info) == 0) opened_main = FileIdentity{info.st_dev, info.st_ino};
  }
  return fd;
}

bool Install() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return false;
  system_open = reinterpret_cast<Open>(vfs->xGetSystemCall(vfs, "open"));
  return system_open &&
         vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpen)) ==
             SQLITE_OK;
}

bool Installed() {
  static const bool installed = Install();
  return installed;
}

// Before main, as the lock override, so that no other thread opens a file while the table
// changes.
[[maybe_unused]] const bool installed_at_start = Installed();

}  // namespace

bool GuardCompanions(const std::string& full_name) {
  if (!Installed()) return false;
  std::lock_guard<std::mutex> lock(guarded_mutex);
  Guarded().insert(full_name);
  return true;
}

std::optional<std::string> TakeCompanionRefusal() { return std::exchange(refusal, std::nullopt); }

std::optional<FileIdentity> TakeOpenedMain() { return std::exchange(opened_main, std::nullopt); }

std::optional<std::string> FullName(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (!vfs) return std::nullopt;
  // Longer than any path SQLite opens, so that a path too long for it is measured, not cut.
  std::vector<char> name(16384);
  // SQLITE_OK_SYMLINK says a link was followed.
  if ((vfs->xFullPathname(vfs, path.c_str(), static_cast<int>(name.size()), name.data()) & 0xFF) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  return std::string(name.data());
}

std::size_t MaxFullNameLength() {
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  // The pager refuses a file whose rollback journal's name would not fit.
  return static_cast<std::size_t>(vfs ? vfs->mxPathname : 512) - std::strlen("-journal");
}

}  // namespace halvory

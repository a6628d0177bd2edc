// A new store is made whole under a name of its own beside its path, then moved into place: no
// program ever opens a half-made store.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "halvory/sqlite/schema.h"
#include "halvory/sqlite/store_opening.h"

namespace halvory {
namespace {

// Why SQLite failed, in the system's words where it has them.
std::string FailureReason(sqlite3* db, int code, const char* message) {
  if (std::optional<std::string> refused = TakeCompanionRefusal()) return *refused;
  if ((code & 0xFF) == SQLITE_FULL) return std::strerror(ENOSPC);
  if (const int error = db ? sqlite3_system_errno(db) : 0;
      error != 0 && ((code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN)) {
    return std::strerror(error);
  }
  return message ? message : sqlite3_errstr(code);
}

// A new file under a name of its own beside path, locked as its creator's. A cleaner that took
// the lock first (RemoveStaleNewFiles) removes the file: another name is tried.
std::pair<std::string, int> MakeNewFile(const std::string& path) {
  for (;;) {
    std::string temporary = FolderOf(path) + "/" + NewFilePrefix(path) + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      RefuseOpen(path, CannotCreateIn(FolderOf(path), std::strerror(errno)));
    }
    struct stat mine, named;
    if (TakeCreatorLock(fd) && ::fstat(fd, &mine) == 0 && ::stat(temporary.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      return {temporary, fd};
    }
    ::close(fd);
  }
}

}  // namespace

// Makes a new store under a temporary name beside path and moves it into place unless another
// process was first: nobody ever opens a half-made store, and every creator ends with the one
// store that won. The schema is committed with a rollback journal, synced into the file itself;
// only then does the file turn to a write-ahead journal (an empty one) and get its name, so a
// full disk or a kill leaves no named store without its schema.
void CreateStoreFile(const std::string& path) {
  // Named, not bound: the lambda below captures them, which clang 14 refuses of bindings.
  const std::pair<std::string, int> made = MakeNewFile(path);
  const std::string& temporary = made.first;
  const int fd = made.second;
  auto fail = [&path, &temporary, fd](const std::string& reason) {
    RemoveNewFile(temporary);
    ::close(fd);
    RefuseOpen(path, CannotCreateIn(FolderOf(path), reason));
  };
  if (std::optional<std::string> full = FullName(temporary)) GuardCompanions(*full);
  (void)TakeCompanionRefusal();  // from an earlier open
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Pages of 16 KiB, not SQLite's 4 KiB: a group's items make a third of the journal's writes,
  // and a quarter of the pages to split. A store made with other pages keeps them.
  const std::string script =
      std::string("PRAGMA page_size = 16384; PRAGMA synchronous = FULL; BEGIN; ") + kStoreSchema +
      StampApplicationId() + "; COMMIT; PRAGMA journal_mode = WAL;";
  char* message = nullptr;
  if (code == SQLITE_OK) code = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  std::string reason = code == SQLITE_OK ? "" : FailureReason(db, code, message);
  sqlite3_free(message);
  if (sqlite3_close(db) != SQLITE_OK && code == SQLITE_OK) {
    code = SQLITE_ERROR;
    reason = "it could not be closed";
  }
  if (code != SQLITE_OK) fail(reason);
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  // What SQLite may have kept from the system: the file must be whole, and a store.
  const std::optional<Header> header = ReadHeader(fd);
  if (!header || !header->sqlite || header->application_id != kApplicationId ||
      !header->write_ahead) {
    fail("the new file is not a whole store");
  }
  int error = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                  ? errno
                  : 0;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the exclusive rename: a hard link fails just as well when a store
    // is there.
    error = ::link(temporary.c_str(), path.c_str()) ? errno : 0;
  }
  RemoveNewFile(temporary);
  ::close(fd);
  if (error != 0 && error != EEXIST) RefuseOpen(path, std::strerror(error));
  if (int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace halvory

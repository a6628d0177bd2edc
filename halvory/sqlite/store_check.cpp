// A store judged for writing without a write: what a session's open and sign-in would meet, for
// a front end that checks before it converts. The texts are the ones those steps raise.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "halvory/sqlite/store_opening.h"

namespace halvory {

void Store::CheckSignIn(const std::string& path, std::string_view user) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    CheckCreatable(path);
    return;
  }
  // Kind, first bytes and schema, as every open judges them.
  Store judged(path, OpenMode::kReadOnly);
  // A write-ahead journal needs its two files beside the store, made there when missing.
  if (::access(FolderOf(path).c_str(), W_OK) != 0 &&
      !(Exists(path + "-wal") && Exists(path + "-shm"))) {
    RefuseOpen(path, CantOpenReason(path, path, ""), SQLITE_CANTOPEN);
  }
  if (::access(path.c_str(), W_OK) != 0) {
    throw SqliteError(
        std::string(kWriteAction) + " " + path + ": " + sqlite3_errstr(SQLITE_READONLY),
        SQLITE_READONLY);
  }
  // A new user is made at the sign-in; a resource of that name is refused.
  if (const std::optional<Account> account = judged.FindAccount(user);
      account && account->kind != AccountKind::kUser) {
    throw StoreError(NotAUserText(user));
  }
}

}  // namespace halvory

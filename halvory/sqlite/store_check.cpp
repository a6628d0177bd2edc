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

#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw StoreError(std::string(kOpenAction) + " " + path + ": " + reason);
}

// A missing store is made as Open makes it: its folders one by one, then the file beside it.
void CheckCreatable(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : FolderOf(path);
  if (slash != std::string::npos && slash != 0) {
    for (std::size_t at = 1; at != std::string::npos;) {
      at = folder.find('/', at + 1);
      const std::string prefix = folder.substr(0, at);
      struct stat info;
      if (::stat(prefix.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
          Refuse(path, "cannot create the folder " + prefix + ": " + std::strerror(ENOTDIR));
        }
        continue;
      }
      // The first folder to make: the rest are made inside it.
      if (::access(FolderOf(prefix).c_str(), W_OK) != 0) {
        Refuse(path, "cannot create the folder " + prefix + ": " + std::strerror(errno));
      }
      return;
    }
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    Refuse(path, "cannot create it in the folder " + folder + ": " + std::strerror(errno));
  }
}

}  // namespace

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
    throw SqliteError(std::string(kOpenAction) + " " + path + ": " + CantOpenReason(path, path, ""),
                      SQLITE_CANTOPEN);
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

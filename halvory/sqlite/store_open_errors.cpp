// Why a store cannot be opened, in the words a user needs: what the path names instead of a
// store file, and which file or folder the system refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "halvory/sqlite/store_opening.h"

namespace halvory {
namespace {

std::string TooLong(std::size_t length, std::size_t limit) {
  return "its path is " + std::to_string(length) + " bytes long, and SQLite opens only paths of " +
         "fewer than " + std::to_string(limit + 1);
}

}  // namespace

void RefuseOpen(const std::string& path, const std::string& reason, int code) {
  const std::string text = std::string(kOpenAction) + " " + path + ": " + reason;
  if (code != 0) throw SqliteError(text, code);
  throw StoreError(text);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool Readable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a store file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a store file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a store file";
  if (S_ISSOCK(mode)) return "it is a socket, not a store file";
  return "it is not a regular file";
}

// A symbolic link to nothing: a new store is not made at the end of a link, which another user
// may have planted in a shared folder.
void RefuseDanglingLink(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
  std::string target(static_cast<std::size_t>(link.st_size) + 1, '\0');
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  RefuseOpen(path, "it is a symbolic link to " + target + ", and there is no such file");
}

// Refuses a file whose name, as SQLite gives it, is too long for SQLite to open it.
void RequireShortEnough(const std::string& path, const std::string& full_name, bool new_store) {
  const std::size_t limit = MaxFullNameLength() - (new_store ? kTemporaryLength : 0);
  if (full_name.size() > limit) {
    RefuseOpen(path, TooLong(full_name.size(), limit) + (new_store ? " for a new store" : ""));
  }
}

// The name SQLite gives path's file, refused when SQLite would not open it.
std::string RequireFullName(const std::string& path) {
  std::optional<std::string> full = FullName(path);
  if (!full) RefuseOpen(path, "SQLite cannot name the file");
  RequireShortEnough(path, *full, false);
  return *full;
}

// SQLite says "unable to open database file" for every cause; these are the ones a user meets.
std::string CantOpenReason(const std::string& path, const std::string& full_name,
                           const char* sqlite_text) {
  if (!Readable(path)) return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  const std::string folder = FolderOf(full_name);
  if (::access(folder.c_str(), W_OK) != 0) {
    const std::string why = std::strerror(errno);
    if (Exists(full_name + "-wal") && !Exists(full_name + "-shm")) {
      return "its journal " + full_name + "-wal is there without its index " + full_name +
             "-shm, and the folder " + folder + " cannot be written to make one (" + why + ")";
    }
    return "the folder " + folder + " cannot be written (" + why +
           "), and the store keeps its journal files there";
  }
  if (::access(path.c_str(), W_OK) != 0)
    return std::string("the file cannot be written (") + std::strerror(errno) + ")";
  return sqlite_text;
}

}  // namespace halvory

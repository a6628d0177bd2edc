// What a creation killed before its end leaves beside a store, and how a live creator's file is
// told from a dead one's: by the lock its creator holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "halvory/sqlite/store_opening.h"

namespace halvory {
namespace {

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The name CreateStoreFile gives a new store: ".NAME.new-" and mkostemp's six letters or digits.
bool IsNewFileName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string NewFilePrefix(const std::string& path) {
  // Appended, not "." + name: GCC 12 at -O3 warns falsely of overlapping copies for that.
  std::string prefix = ".";
  prefix += BaseName(path);
  prefix += ".new-";
  return prefix;
}

// The lock a creator holds on its new file, on a byte SQLite never locks; taking it tells a
// live creator from a dead one.
bool TakeCreatorLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

void RemoveNewFile(const std::string& temporary) {
  // The main file last: while it is there, its leftovers can still be told as ours.
  for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
    ::unlink((temporary + suffix).c_str());
  }
}

// What a creation killed before its end leaves beside the store: a file under CreateStoreFile's
// name, this user's, empty or a store of this halvory, whose creator no longer holds its lock.
// The lock taken here also keeps a creator that has not locked its file yet from using it.
void RemoveStaleNewFiles(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = NewFilePrefix(path);
  std::vector<std::string> found;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (IsNewFileName(entry->d_name, prefix)) found.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(listing);
  }
  for (const std::string& file : found) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                 TakeCreatorLock(fd);
    if (stale && info.st_size != 0) {
      const std::optional<Header> header = ReadHeader(fd);
      stale = header && header->sqlite && header->application_id == kApplicationId;
    }
    if (stale) RemoveNewFile(file);
    ::close(fd);
  }
}

}  // namespace halvory

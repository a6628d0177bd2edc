// A store's folders: made as mkdir -p makes them, owner only, and judged by the same walk when a
// front end checks a store before anything is made.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "halvory/sqlite/store_opening.h"

namespace halvory {
namespace {

// The folders of a store file's path, outermost first: "/a", "/a/b" for "/a/b/cal.db"; none for
// a file in "." or "/".
std::vector<std::string> FolderPrefixes(const std::string& file_path) {
  std::vector<std::string> prefixes;
  const std::size_t slash = file_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return prefixes;
  const std::string folder = file_path.substr(0, slash);
  // From the second character on: the first, the root's slash or a letter, ends no folder.
  for (std::size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    prefixes.push_back(folder.substr(0, at));
  }
  return prefixes;
}

}  // namespace

std::string CannotCreateFolder(const std::string& folder, int error) {
  return "cannot create the folder " + folder + ": " + std::strerror(error);
}

std::string CannotCreateIn(const std::string& folder, const std::string& why) {
  return "cannot create it in the folder " + folder + ": " + why;
}

// rmdir leaves a folder that is no longer empty.
void RemoveFolders(const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

std::vector<std::string> CreateFolders(const std::string& file_path) {
  std::vector<std::string> made;
  for (const std::string& prefix : FolderPrefixes(file_path)) {
    int error = ::mkdir(prefix.c_str(), 0700) == 0 ? 0 : errno;
    if (error == 0) made.push_back(prefix);
    struct stat info;
    if (error == EEXIST)
      error = ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
      RemoveFolders(made);
      RefuseOpen(file_path, CannotCreateFolder(prefix, error));
    }
  }
  return made;
}

// The folders one by one, then the file beside them.
void CheckCreatable(const std::string& file_path) {
  for (const std::string& prefix : FolderPrefixes(file_path)) {
    struct stat info;
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) RefuseOpen(file_path, CannotCreateFolder(prefix, ENOTDIR));
      continue;
    }
    // The first folder to make: the rest are made inside it.
    if (::access(FolderOf(prefix).c_str(), W_OK) != 0) {
      RefuseOpen(file_path, CannotCreateFolder(prefix, errno));
    }
    return;
  }
  const std::string folder = FolderOf(file_path);
  if (::access(folder.c_str(), W_OK) != 0) {
    RefuseOpen(file_path, CannotCreateIn(folder, std::strerror(errno)));
  }
}

}  // namespace halvory

// The steps of opening a store, each in a file of its own: its folders (store_folders.cpp), a
// new file's making (store_creation.cpp) and the leftovers of killed makers
// (store_stale_files.cpp), the busy wait (store_busy.cpp), the one connection per file
// (store_registry.cpp) and the texts of a refused open (store_open_errors.cpp). Only the store's
// own files include it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvory/sqlite/store_connection.h"

namespace halvory {

// "Cannot open the store PATH: REASON".
[[noreturn]] void RefuseOpen(const std::string& path, const std::string& reason, int code = 0);

bool Exists(const std::string& path);
// Readable by this process's effective user, as an open would be.
bool Readable(const std::string& path);

// What a file's first bytes say: an SQLite database, and the application id in its header.
struct Header {
  bool sqlite = false;
  std::uint32_t application_id = 0;
  bool write_ahead = false;  // its file format says WAL
};
// None when the file cannot be read.
[[nodiscard]] std::optional<Header> ReadHeader(int fd);

// The folders.

// "cannot create the folder FOLDER: WHY".
[[nodiscard]] std::string CannotCreateFolder(const std::string& folder, int error);
// "cannot create it in the folder FOLDER: WHY".
[[nodiscard]] std::string CannotCreateIn(const std::string& folder, const std::string& why);
// mkdir -p for the store's folder; returns the folders it made, outermost first.
std::vector<std::string> CreateFolders(const std::string& file_path);
// Undoes CreateFolders for a store that could not be made.
void RemoveFolders(const std::vector<std::string>& made);
// Refuses, without making anything, a missing store that CreateFolders and CreateStoreFile
// would refuse to make, in their words.
void CheckCreatable(const std::string& file_path);

// A new store's file.

// Makes a new store at path, whole before it has its name; refuses with the system's words.
void CreateStoreFile(const std::string& path);
// The lock a creator holds on its new file; false when another process holds it.
bool TakeCreatorLock(int fd);
// Removes a new store's temporary file and its journals.
void RemoveNewFile(const std::string& temporary);
// Removes what creations killed before their end left beside the store at path.
void RemoveStaleNewFiles(const std::string& path);
// What a new store's temporary name adds to its path: ".NAME.new-XXXXXX" for "NAME".
inline constexpr std::size_t kTemporaryLength = std::string_view("..new-XXXXXX").size();
// ".NAME.new-" for a store at FOLDER/NAME.
[[nodiscard]] std::string NewFilePrefix(const std::string& path);

// The busy wait.

// HALVORY_BUSY_TIMEOUT_MS when set, else the default; refuses a value out of range.
[[nodiscard]] int BusyTimeoutMs();
// SQLite's busy handler; data is the Store::Connection that waits.
int WaitForTurn(void* data, int attempt);

// The registry: the one connection per store file and process.

// The same file by whatever path it is named.
[[nodiscard]] std::string RegistryKey(const std::string& path);
// The process's connection to the store file at key when it is still the one there (a file of
// identity file, when it exists); one that is not is retired and forgotten.
[[nodiscard]] std::shared_ptr<Store::Connection> SharedConnection(const std::string& key,
                                                                  bool exists,
                                                                  const FileIdentity& file);
void RegisterConnection(const std::string& key, std::shared_ptr<Store::Connection> connection);

// The texts of a refused open.

// Refuses a path that names no regular file, in words that say what it is.
[[nodiscard]] std::string KindOfFile(mode_t mode);
// Refuses a symbolic link to nothing: a new store is not made at the end of a link.
void RefuseDanglingLink(const std::string& path);
// Refuses a file whose name, as SQLite gives it, is too long for SQLite to open it.
void RequireShortEnough(const std::string& path, const std::string& full_name, bool new_store);
// The name SQLite gives path's file, refused when SQLite would not open it.
[[nodiscard]] std::string RequireFullName(const std::string& path);

}  // namespace halvory

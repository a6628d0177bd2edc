// One connection per store file and process, found again by whatever path the file is named.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "halvory/sqlite/store_opening.h"

namespace halvory {
namespace {

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<Store::Connection>>& Registry() {
  static std::map<std::string, std::weak_ptr<Store::Connection>> registry;
  return registry;
}

}  // namespace

std::string RegistryKey(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// SQLite shares each file's locks among a process's connections, which is right only while one
// descriptor of the file holds them.
std::shared_ptr<Store::Connection> SharedConnection(const std::string& key, bool exists,
                                                    const FileIdentity& file) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto shared = Registry()[key].lock();
  if (!shared || shared->pid != ::getpid()) return nullptr;
  if (exists && shared->file == file) return shared;
  // The path names another file now, or none (removed, or replaced by a restore or a move): the
  // store at the path is opened anew, as by a program started now.
  Registry().erase(key);
  shared->Retire();
  return nullptr;
}

void RegisterConnection(const std::string& key, std::shared_ptr<Store::Connection> connection) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::erase_if(Registry(), [](const auto& entry) { return entry.second.expired(); });
  Registry()[key] = std::move(connection);
}

}  // namespace halvory

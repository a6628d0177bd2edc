/*
 * Resolves the SQLite store's path and the signed-in user's name from environment variables,
 * falling back on the password database entry for the effective user. Each function raises
 * StoreError when no source yields a value.
 */
#include "halvory/store_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "halvory/item_store.h"

namespace halvory {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string StorePath() {
  std::string path = Environment("HALVORY_STORE");
  if (!path.empty()) return path;

  // The base directory rule says relative values are to be ignored.
  std::string data_home = Environment("XDG_DATA_HOME");
  // For example, with XDG_DATA_HOME set to "data" and HOME=/home/a, the result is
  // /home/a/.local/share/halvory/halvory.db.
  if (data_home.empty() || data_home.front() != '/') {
    std::string home = Environment("HOME");
    if (home.empty()) {
      // The password database is consulted only when HOME is unset or empty.
      if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir) home = entry->pw_dir;
    }
    if (home.empty()) {
      throw StoreError("Cannot find the store: neither HALVORY_STORE nor a home folder is set");
    }
    data_home = home + "/.local/share";
  }
  return data_home + "/halvory/halvory.db";
}

std::string SignedInUserName() {
  std::string name = Environment("HALVORY_USER");
  if (!name.empty()) return name;
  const passwd* entry = getpwuid(geteuid());
  // An empty name counts as no name.
  if (!entry || !entry->pw_name || !*entry->pw_name) {
    throw StoreError("Cannot tell who is signed in: the system has no name for user " +
                     std::to_string(geteuid()) + " and HALVORY_USER is not set");
  }
  return entry->pw_name;
}

}  // namespace halvory

// Which store the stand-in keeps its items in, chosen the same way for the window, halvory and
// morvane-migrate: HALVORY_STORE naming a CalDAV server by its URL, else HALVORY_STORE as the
// SQLite file, else the settings `halvory connect` wrote, else the SQLite file's usual place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "halvory/caldav/settings.h"
#include "halvory/item_store.h"

namespace halvory {

struct StoreChoice {
  std::optional<caldav::Settings> server;  // set: the CalDAV server
  std::string sqlite_path;                 // otherwise: the SQLite file

  // How messages name it: the file's path, or "the CalDAV server URL".
  [[nodiscard]] std::string Shown() const;
};

// Raises StoreError when the settings file cannot be read or the URL is one the store refuses.
// With a URL in HALVORY_STORE, the user is HALVORY_USER, else the settings file's; its CA file
// and connections still apply. The password is always the netrc's.
[[nodiscard]] StoreChoice ChooseStore();

// The chosen store, not yet signed in to (Login signs in).
[[nodiscard]] std::shared_ptr<ItemStore> OpenChosenStore();

}  // namespace halvory

/*
 * Picks the item store from the environment and the saved CalDAV settings, then opens it.
 * ChooseStore first tries HALVORY_STORE as an http(s) URL, laid over the settings file's other
 * keys. Only when HALVORY_STORE is empty does it try the saved settings. Otherwise it falls back
 * to StorePath's SQLite file. CalDAV errors on the way are rethrown as StoreError. OpenChosenStore
 * turns the choice into a CalendarStore, or into a Store opened in create mode.
 */
#include "halvory/store_choice.h"

#include <cstdlib>
#include <string_view>

#include "halvory/caldav/calendar_store.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_location.h"

namespace halvory {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsServerUrl(std::string_view text) {
  auto starts = [&text](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://");
}

}  // namespace

std::string StoreChoice::Shown() const {
  return server ? "the CalDAV server " + server->url : sqlite_path;
}

StoreChoice ChooseStore() {
  StoreChoice choice;
  try {
    const std::string named = Environment("HALVORY_STORE");
    if (IsServerUrl(named)) {
      // The settings file's other keys (time-zone among them) hold, with or without a url.
      caldav::Settings settings = caldav::ReadSettings(caldav::SettingsPath());
      settings.url = named;
      // What connect found belongs to the settings' own server and user.
      settings.calendar.clear();
      settings.principal.clear();
      // An empty HALVORY_USER counts as unset and leaves the settings file's user in place.
      if (std::string user = Environment("HALVORY_USER"); !user.empty()) settings.user = user;
      caldav::CheckUrl(settings);
      choice.server = std::move(settings);
      return choice;
    }
    // A non-empty HALVORY_STORE that is no URL skips the saved settings; StorePath then returns it
    // unchanged as the SQLite path.
    if (named.empty()) {
      if (auto saved = caldav::LoadSettings(caldav::SettingsPath())) {
        caldav::CheckUrl(*saved);
        choice.server = std::move(saved);
        return choice;
      }
    }
  } catch (const caldav::CaldavError& error) {
    // Callers need to handle only StoreError, whichever store was being chosen.
    throw StoreError(error.what());
  }
  choice.sqlite_path = StorePath();
  return choice;
}

std::shared_ptr<ItemStore> OpenChosenStore() {
  StoreChoice choice = ChooseStore();
  if (choice.server) return std::make_shared<caldav::CalendarStore>(*choice.server);
  return std::make_shared<Store>(choice.sqlite_path, Store::OpenMode::kCreate);
}

}  // namespace halvory

/*
 * Turns a zone setting into a TimeZone. An empty setting means the system's zone, the floating
 * setting means floating, and any other name must be one of libical's builtin zones. The system's
 * zone comes from TZ, else from the target of the /etc/localtime link, else from the first line of
 * /etc/timezone. A system zone that libical does not know becomes floating.
 */
#include "halvory/ical/time_zone.h"

#include <libical/ical.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>

namespace halvory::ical {
namespace {

// utc() compares a name exactly against these spellings, with no case folding.
constexpr std::array<std::string_view, 8> kUtcNames = {
    "UTC", "Etc/UTC", "Etc/UCT", "Etc/Universal", "Etc/Zulu", "UCT", "Universal", "Zulu"};

// A name as the database spells its zones: libical opens the file of that name under its zone
// folder, so nothing that could leave it ("..", a leading "/") is ever passed on.
bool LooksLikeZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+';
    if (!allowed) return false;
  }
  return name.find("//") == std::string_view::npos;
}

bool Known(std::string_view name) {
  if (!LooksLikeZoneName(name)) return false;
  // Turned off so that an unknown name is reported by the null return, not as a fatal libical
  // error.
  icalerror_set_errors_are_fatal(0);
  return icaltimezone_get_builtin_timezone(std::string(name).c_str()) != nullptr;
}

// The zone a path into the database names: ".../zoneinfo/Europe/Berlin" is Europe/Berlin.
std::string ZoneOfPath(std::string_view path) {
  constexpr std::string_view kFolder = "zoneinfo/";
  // The last "zoneinfo/" counts. A path without one gives an empty name, which Known rejects.
  const std::size_t at = path.rfind(kFolder);
  return at == std::string_view::npos ? std::string()
                                      : std::string(path.substr(at + kFolder.size()));
}

std::string SystemZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // ":Europe/Berlin" loses its colon, and "/usr/share/zoneinfo/Europe/Berlin" becomes
    // Europe/Berlin. Any other value passes on as it is, for Known to judge.
    if (name.front() == ':') name.remove_prefix(1);
    return name.starts_with('/') ? ZoneOfPath(name) : std::string(name);
  }
  char link[4096];
  // readlink adds no terminator, so only `length` bytes are used. If the target names no zone
  // folder, the result is empty and /etc/timezone is not tried.
  const ssize_t length = ::readlink("/etc/localtime", link, sizeof link - 1);
  if (length > 0) return ZoneOfPath(std::string_view(link, static_cast<std::size_t>(length)));
  std::ifstream named("/etc/timezone");
  std::string line;
  if (named && std::getline(named, line)) return line;
  return {};
}

}  // namespace

TimeZone TimeZone::Named(std::string_view name) {
  // Checked before Known, since the floating setting is no database name.
  if (name == kFloatingSetting) return Floating();
  if (!Known(name)) {
    throw TimeZoneError("\"" + std::string(name) +
                        "\" is no time zone of the time zone database; give one such as "
                        "Europe/Berlin or UTC, or floating");
  }
  return TimeZone(std::string(name));
}

TimeZone TimeZone::System() {
  const std::string name = SystemZoneName();
  // Unlike Named, an unknown name here does not throw; it falls back to floating.
  return Known(name) ? TimeZone(name) : Floating();
}

TimeZone TimeZone::FromSetting(std::string_view setting) {
  return setting.empty() ? System() : Named(setting);
}

bool TimeZone::utc() const {
  for (std::string_view utc_name : kUtcNames) {
    if (name_ == utc_name) return true;
  }
  return false;
}

// A floating zone yields kFloatingSetting, which Named maps back to Floating.
std::string TimeZone::Setting() const { return floating() ? std::string(kFloatingSetting) : name_; }

}  // namespace halvory::ical

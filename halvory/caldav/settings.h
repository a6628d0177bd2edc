// Where the stand-in keeps its items when that is a CalDAV server, and with which credentials.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvory::caldav {

// The CalDAV store's one failure: its text is what the user reads, and never holds a password.
// Its kind is where callers branch: a sign-in's failure ends the log-on, a put's is told against
// its record.
class CaldavError : public std::runtime_error {
 public:
  enum class Kind {
    kGeneral,  // a setting, an address, a calendar or an answer the store cannot use
    kSignIn,   // the server could not be reached or would not sign the user in
    kPut,      // a put the server refused, or that never got an answer
  };

  explicit CaldavError(const std::string& text) : std::runtime_error(text) {}
  [[nodiscard]] static CaldavError SignIn(const std::string& text) {
    return CaldavError(text, Kind::kSignIn, 0);
  }
  // record: the put's number among the session's puts, from 1.
  [[nodiscard]] static CaldavError Put(const std::string& text, std::size_t record) {
    return CaldavError(text, Kind::kPut, record);
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // A put's record; 0 for the other kinds.
  [[nodiscard]] std::size_t record() const { return record_; }

 private:
  CaldavError(const std::string& text, Kind kind, std::size_t record)
      : std::runtime_error(text), kind_(kind), record_(record) {}

  Kind kind_ = Kind::kGeneral;
  std::size_t record_ = 0;
};

struct Settings {
  std::string url;   // the server, or one calendar collection on it
  std::string user;  // empty: the server asks for no sign-in
  std::string netrc_path;
  std::string ca_file;  // empty: the system's certificate store
  std::size_t connections = 4;
  // The one host, besides localhost and 127.0.0.1, that may be reached over plain http://.
  std::string plain_http_host;
  // The zone converted dates are local times of: empty for the system's, "floating" for none,
  // else a zone's name (ical::TimeZone::FromSetting reads it).
  std::string time_zone;
  // The longest a request may take, from its start to the last byte of its answer.
  std::size_t request_timeout_seconds = 300;
  // What connect found: a run checks these with one request instead of discovering them again.
  std::string calendar;   // the calendar collection's URL
  std::string principal;  // the signed-in user's principal URL
};

// $XDG_CONFIG_HOME/halvory (an absolute XDG_CONFIG_HOME only), else ~/.config/halvory.
[[nodiscard]] std::string ConfigFolder();
[[nodiscard]] std::string SettingsPath();  // ConfigFolder()/store.conf
[[nodiscard]] std::string NetrcPath();     // ConfigFolder()/netrc

// "key = value" lines (url, user, ca-file, connections, plain-http-host, time-zone,
// request-timeout, calendar, principal), blank lines and "#" comments; the defaults when the file
// is missing. A line it cannot read is a CaldavError naming the file and the line. netrc_path is
// NetrcPath()'s file beside it.
[[nodiscard]] Settings ReadSettings(const std::string& path);
// ReadSettings' settings when they name a url; nullopt otherwise (the SQLite store).
[[nodiscard]] std::optional<Settings> LoadSettings(const std::string& path);
// Writes the settings (the file private to the user) through a temporary file renamed into
// place.
void SaveSettings(const std::string& path, const Settings& settings);

// Raises a CaldavError unless the URL is one the store may use: http or https (any case), no
// user or password in it, and plain http only to a host PlainHttpAllowed takes.
void CheckUrl(const Settings& settings);
// localhost, 127.0.0.1, [::1] and plain_http_host.
[[nodiscard]] bool PlainHttpAllowed(std::string_view host, const Settings& settings);

// The host part of a URL as written in it; empty for what is no URL.
[[nodiscard]] std::string HostOf(const std::string& url);

// Whether the credentials file has an entry for the host (as libcurl matches it: the name as
// written, any case, or a "default" entry). Reads its tokens, never keeps a password.
[[nodiscard]] bool NetrcHasMachine(const std::string& path, std::string_view host);

// Whether the credentials file may be read: a regular file, the user's own, that no one else
// may read or write. false when there is none; a CaldavError naming it when it is refused.
[[nodiscard]] bool CheckNetrc(const std::string& path);

}  // namespace halvory::caldav

/*
 * Finds the settings folder, and reads, writes and checks the settings file and the credentials
 * file. ReadSettings turns "key = value" lines into Settings, refusing unknown keys and
 * out-of-range numbers with the file's line number. SaveSettings writes only the values that are
 * set or differ from the defaults, into a temporary file that is then renamed into place.
 * CheckUrl, PlainHttpAllowed, NetrcHasMachine and CheckNetrc are the checks made before
 * connecting: the form of the address, whether plain http is allowed, whether the credentials file
 * names the host, and whether that file belongs to the user alone.
 */
#include "halvory/caldav/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "halvory/caldav/text.h"
#include "halvory/caldav/url_parts.h"
#include "halvory/ical/time_zone.h"

namespace halvory::caldav {
std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; a relative or empty value falls back to HOME.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/halvory";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw CaldavError("Cannot find the settings folder: HOME is not set");
  return std::string(home) + "/.config/halvory";
}

std::string SettingsPath() { return ConfigFolder() + "/store.conf"; }
std::string NetrcPath() { return ConfigFolder() + "/netrc"; }

Settings ReadSettings(const std::string& path) {
  Settings settings;
  const std::size_t slash = path.rfind('/');
  // The credentials file sits beside the settings file: "/home/a/.config/halvory/store.conf" gives
  // "/home/a/.config/halvory/netrc". A path with no slash gives a plain "netrc", relative to the
  // working directory.
  settings.netrc_path =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "netrc";
  std::ifstream in(path);
  if (!in) {
    // A missing file is not an error. It reads as default Settings with an empty url, which
    // LoadSettings turns into nullopt.
    if (errno == ENOENT) return settings;
    throw CaldavError("Cannot read the settings file " + path + ": " + std::strerror(errno));
  }
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    const std::string text = WithoutBlanks(line);
    // Blank lines and lines starting with # are skipped, but the counter still advances, so each
    // error names the right line.
    if (text.empty() || text[0] == '#') continue;
    const std::size_t equals = text.find('=');
    const std::string key =
        equals == std::string::npos ? text : WithoutBlanks(text.substr(0, equals));
    const std::string value =
        equals == std::string::npos ? "" : WithoutBlanks(text.substr(equals + 1));
    auto bad = [&](const std::string& why) {
      return CaldavError("The settings file " + path + ", line " + std::to_string(number) + ": " +
                         why);
    };
    // A line with no "=" is refused rather than read as a key with an empty value.
    if (equals == std::string::npos) throw bad("\"key = value\" expected");
    if (key == "url") {
      settings.url = value;
    } else if (key == "user") {
      settings.user = value;
    } else if (key == "ca-file") {
      settings.ca_file = value;
    } else if (key == "plain-http-host") {
      settings.plain_http_host = value;
    } else if (key == "time-zone") {
      try {
        // The zone is checked by name and stored in the form Setting gives. An unknown zone fails
        // at its own line with the time-zone error's text.
        settings.time_zone = ical::TimeZone::Named(value).Setting();
      } catch (const ical::TimeZoneError& error) {
        throw bad(error.what());
      }
    } else if (key == "calendar") {
      settings.calendar = value;
    } else if (key == "principal") {
      settings.principal = value;
    } else if (key == "request-timeout") {
      char* end = nullptr;
      errno = 0;
      const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
      // strtoul accepts a leading minus and wraps it, so "-5" is caught only by the value[0] test.
      // *end catches trailing text such as "30s", errno catches overflow, and the remaining tests
      // hold the value to 1 through 86400.
      if (value.empty() || *end || errno || seconds < 1 || seconds > 86400 || value[0] == '-') {
        throw bad("request-timeout must be a number of seconds from 1 to 86400");
      }
      settings.request_timeout_seconds = seconds;
    } else if (key == "connections") {
      char* end = nullptr;
      errno = 0;
      const unsigned long count = std::strtoul(value.c_str(), &end, 10);
      // Parsed the same way as request-timeout, bounded to 1 through 64.
      if (value.empty() || *end || errno || count < 1 || count > 64 || value[0] == '-') {
        throw bad("connections must be a number from 1 to 64");
      }
      settings.connections = count;
    } else {
      throw bad("unknown setting \"" + key + "\"");
    }
  }
  return settings;
}

std::optional<Settings> LoadSettings(const std::string& path) {
  Settings settings = ReadSettings(path);
  if (settings.url.empty()) return std::nullopt;
  return settings;
}

void SaveSettings(const std::string& path, const Settings& settings) {
  std::ostringstream text;
  text << "# The stand-in server's store; written by halvory connect.\n";
  text << "url = " << settings.url << "\n";
  if (!settings.user.empty()) text << "user = " << settings.user << "\n";
  if (!settings.ca_file.empty()) text << "ca-file = " << settings.ca_file << "\n";
  // Numbers equal to a default Settings are left out, so the file records only what differs from
  // the defaults.
  if (settings.connections != Settings().connections) {
    text << "connections = " << settings.connections << "\n";
  }
  if (!settings.plain_http_host.empty()) {
    text << "plain-http-host = " << settings.plain_http_host << "\n";
  }
  if (!settings.time_zone.empty()) text << "time-zone = " << settings.time_zone << "\n";
  if (settings.request_timeout_seconds != Settings().request_timeout_seconds) {
    text << "request-timeout = " << settings.request_timeout_seconds << "\n";
  }
  if (!settings.calendar.empty()) text << "calendar = " << settings.calendar << "\n";
  if (!settings.principal.empty()) text << "principal = " << settings.principal << "\n";
  // The new text goes to path + ".new" and is renamed over path, so a reader sees either the old
  // file or the whole new one. O_NOFOLLOW refuses a symbolic link at the temporary name, 0600
  // keeps a newly created file to its owner, and O_TRUNC drops anything left over at that name.
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // fail reads errno before unlink can change it, then removes the temporary file and throws. The
  // rename is the only step that touches path, so a failure before it leaves the existing settings
  // file as it was.
  auto fail = [&](const char* action) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw CaldavError(std::string("Cannot ") + action + " the settings file " + path + ": " +
                      reason);
  };
  if (fd < 0) fail("write");
  const std::string bytes = text.str();
  // fsync runs before the rename, so the new bytes are on disk before they replace the old file.
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
  // errno is saved across close so that fail reports the write or fsync error, not one from close.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!written) fail("write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("replace");
}

void CheckUrl(const Settings& settings) {
  const Url url = ParsedUrl(settings.url);
  if (!url) throw CaldavError("Not a server address: " + settings.url);
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  const std::string host = UrlPart(url.get(), CURLUPART_HOST);
  if (!UrlPart(url.get(), CURLUPART_USER).empty() ||
      !UrlPart(url.get(), CURLUPART_PASSWORD).empty()) {
    throw CaldavError(
        "The server address must not hold a user or password; the user goes in "
        "the settings, the password in the credentials file " +
        settings.netrc_path);
  }
  // https is accepted for any host; plain http only for hosts that PlainHttpAllowed admits.
  if (scheme == "https") return;
  if (scheme != "http") throw CaldavError("Not an http:// or https:// address: " + settings.url);
  if (PlainHttpAllowed(host, settings)) return;
  throw CaldavError("Refusing plain http:// to " + host +
                    " (the password and the items would go unencrypted): use https://, or "
                    "allow that host with halvory connect --plain-http-host " +
                    host);
}

std::string HostOf(const std::string& address) { return UrlPart(address, CURLUPART_HOST); }

// Reads the credentials file as netrc tokens and says whether it names the host. A missing or
// unreadable file reads as empty and gives false.
bool NetrcHasMachine(const std::string& path, std::string_view host) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  // The next token: blank-separated, or in double quotes with backslash escapes.
  auto next = [&]() -> std::optional<std::string> {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size()) return std::nullopt;
    std::string token;
    if (text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        token += text[at];
      }
      // Steps past the closing quote. For an unterminated quote, at ends up past the end of the
      // text, and the next call's bound check ends the scan.
      ++at;
    } else {
      while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) {
        token += text[at++];
      }
    }
    return token;
  };
  while (const std::optional<std::string> token = next()) {
    // A default entry applies to every host, so it counts as naming this one.
    if (*token == "default") return true;
    // A value is no keyword, whatever it says.
    if (*token == "login" || *token == "password" || *token == "account") {
      (void)next();
      continue;
    }
    if (*token != "machine") continue;
    const std::optional<std::string> name = next();
    // The name compares in any case, so "Example.ORG" matches "example.org". Only the token right
    // after "machine" is checked.
    if (name && SameInAnyCase(*name, host)) return true;
  }
  return false;
}

bool PlainHttpAllowed(std::string_view host, const Settings& settings) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" ||
         (!settings.plain_http_host.empty() && host == settings.plain_http_host);
}

bool CheckNetrc(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO,
  // which the regular-file check then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // No file means no credentials, returned as false; any other open failure is raised.
    if (errno == ENOENT) return false;
    throw CaldavError("Cannot read the credentials file " + path + ": " + std::strerror(errno));
  }
  struct stat status {};
  const bool stated = ::fstat(fd, &status) == 0;
  // fstat's errno is saved before close can overwrite it, for the message below.
  const int saved = errno;
  ::close(fd);
  if (!stated) {
    throw CaldavError("Cannot read the credentials file " + path + ": " + std::strerror(saved));
  }
  if (!S_ISREG(status.st_mode)) {
    throw CaldavError("The credentials file " + path + " is not a regular file");
  }
  // The owner is compared with the effective user id, the one the process runs as.
  if (status.st_uid != ::geteuid()) {
    throw CaldavError("The credentials file " + path + " belongs to another user");
  }
  // Any group or other permission bit fails the check: 0600 and 0400 pass, while 0640 and 0604 do
  // not.
  if ((status.st_mode & 077) != 0) {
    throw CaldavError("The credentials file " + path +
                      " may be read or changed by others; make it yours alone (chmod 600)");
  }
  return true;
}

}  // namespace halvory::caldav

/*
 * Points the items at a CalDAV server, or with --sqlite back at the SQLite store by deleting the
 * settings and credentials files. For a server, Connect checks the options into a caldav::Settings
 * and, when a user is given, writes the password to a trial netrc file of its own. It then signs
 * in with that trial file. Only after the sign-in works is the trial renamed over the netrc file
 * and the settings saved, with the calendar and principal the session found. A failed sign-in
 * leaves the earlier settings and password as they were. TrialFile removes the trial password if a
 * signal ends the command, and NoEcho hides the typed password.
 */
#include "halvory/cli/connect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "halvory/caldav/session.h"
#include "halvory/caldav/settings.h"
#include "halvory/cli/text_table.h"
#include "halvory/ical/printable.h"
#include "halvory/ical/time_zone.h"

namespace halvory::cli {

const std::string_view kConnectHelp = R"(Usage: halvory connect URL [--user NAME] [--password-stdin]
                       [--ca-file FILE] [--connections N] [--time-zone ZONE]
                       [--plain-http-host HOST] [--request-timeout SECONDS]
       halvory connect --sqlite

Makes the stand-in server keep its items in the CalDAV server at URL (the
server, https://dav.example.org/, or one calendar collection on it), for the
window, halvory and morvane-migrate alike. The server is signed in to first;
nothing changes when that fails.

  --user NAME       the user to sign in as; without it, no sign-in
  --password-stdin  read the password from the first line of standard input;
                    by default it is asked for on the terminal, not shown
  --ca-file FILE    trust the certificates of FILE (PEM) instead of the
                    system's
  --connections N   how many requests at once, 1 to 64 (4 by default)
  --time-zone ZONE  converted dates are local times of ZONE (Europe/Berlin,
                    UTC, as the time zone database names it), or floating (no
                    zone); the system's zone by default
  --plain-http-host HOST
                    also take http:// (no TLS: the password and the items
                    go unencrypted) to HOST, besides localhost and 127.0.0.1
  --request-timeout SECONDS
                    the longest one request may take, 1 to 86400 (300 by
                    default)
  --sqlite          go back to the SQLite store; the settings and the
                    password are removed

The settings are written to $XDG_CONFIG_HOME/halvory/store.conf, the password
to $XDG_CONFIG_HOME/halvory/netrc (~/.config/halvory without XDG_CONFIG_HOME),
both readable by the user alone, with the calendar found, so that a run signs
in with one request. http:// is taken for localhost, 127.0.0.1 and the
--plain-http-host only. The password goes to the server's scheme, host and
port alone, never on to a redirect elsewhere.
)";

// The options the help shows with a value carry true; --password-stdin and --sqlite carry false.
std::vector<OptionSpec> ConnectOptions() {
  return {{"--user", true},
          {"--password-stdin", false},
          {"--ca-file", true},
          {"--connections", true},
          {"--time-zone", true},
          {"--plain-http-host", true},
          {"--request-timeout", true},
          {"--sqlite", false}};
}

namespace {

// The terminal's echo off while the password is typed, back on afterwards.
class NoEcho {
 public:
  // When fd is no terminal, tcgetattr fails and active_ stays false, so nothing is changed and
  // nothing is restored. TCSAFLUSH also drops input typed before the prompt.
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Refuses an address with no host part, since the password is filed under that host.
std::string HostOf(const std::string& address) {
  std::string host = caldav::HostOf(address);
  if (host.empty()) throw caldav::CaldavError("Not a server address: " + address);
  return host;
}

// The trial credentials file holds the password: a signal that ends the command while it is
// there (SIGTERM, SIGINT, SIGHUP) takes it away first, then ends the command as it would have.
class TrialFile {
 public:
  // The path is copied into static storage because the signal handler can reach nothing else and
  // must not allocate. A path of 4096 or more characters is refused so that the terminator fits:
  // 4095 characters are copied, with '\0' at index 4095.
  explicit TrialFile(const std::string& path) {
    if (path.size() >= sizeof path_) throw caldav::CaldavError("The settings path is too long");
    path_[path.copy(path_, sizeof path_ - 1)] = '\0';
    struct sigaction action {};
    action.sa_handler = &TrialFile::OnSignal;
    sigemptyset(&action.sa_mask);
    // The previous handlers are kept so the destructor can put them back.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &saved_[i]);
    }
  }
  // Handlers go back first, so a signal after this point cannot race the unlink. After Keep the
  // path is empty and the unlink removes nothing.
  ~TrialFile() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    ::unlink(path_);
  }
  TrialFile(const TrialFile&) = delete;
  TrialFile& operator=(const TrialFile&) = delete;

  // Renamed into place: nothing is left to take away.
  void Keep() { path_[0] = '\0'; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
  // Resets the default action and raises the signal again, so the process ends with the status the
  // signal would have given it. The signal stays blocked inside the handler, so it is delivered
  // once the handler returns.
  static void OnSignal(int signal) {
    if (path_[0]) ::unlink(path_);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  static inline char path_[4096] = {};
  std::array<struct sigaction, kSignals.size()> saved_{};
};

// A netrc token: as it is when it has no blank, quote or backslash, else in quotes with those
// escaped (libcurl reads quoted tokens).
std::string NetrcToken(const std::string& text) {
  // Any character below 0x20, or DEL, is refused, since a newline or other control would end or
  // split the token in the line-based file.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw caldav::CaldavError("A password or user name cannot hold control characters");
    }
  }
  // An empty text is quoted as "" so that the token is not lost. Example: pa"ss becomes "pa\"ss",
  // with the quote escaped.
  if (!text.empty() && text.find_first_of(" \t\"\\") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

void WritePrivate(const std::string& path, const std::string& bytes) {
  // O_EXCL and O_NOFOLLOW refuse an existing file or symbolic link at path, so a leftover file
  // must be removed before this call. 0600 keeps the file readable by the user alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw caldav::CaldavError("Cannot write " + path + ": " + std::strerror(errno));
  // One write call must take every byte; a short write counts as a failure, as does a failed
  // fsync.
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
  // errno is saved before close can change it, so the message gives the failure of write or fsync.
  const int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    throw caldav::CaldavError("Cannot write " + path + ": " + std::strerror(saved));
  }
}

void Remove(const std::string& path) {
  // A file that is already gone is no error, so --sqlite succeeds when nothing was saved.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw caldav::CaldavError("Cannot remove " + path + ": " + std::strerror(errno));
  }
}

std::string ReadPassword(const Arguments& args, std::istream& in, std::ostream& err,
                         const caldav::Settings& settings) {
  std::string password;
  if (args.Has("--password-stdin")) {
    std::getline(in, password);
  } else {
    // Without --password-stdin the password can only come from a terminal; a pipe is refused
    // rather than read with its content shown.
    if (!::isatty(STDIN_FILENO)) {
      throw UsageError("no terminal to ask for the password on; give it with --password-stdin");
    }
    // The prompt goes to err and is flushed before echo goes off, so it shows even when err is
    // buffered.
    err << "Password for " << ical::Printable(settings.user) << " at "
        << ical::Printable(HostOf(settings.url)) << ": " << std::flush;
    {
      NoEcho quiet(STDIN_FILENO);
      std::getline(in, password);
    }
    // Echo was off, so the Enter the user pressed printed no line break; this supplies one.
    err << "\n";
  }
  // Drops the CR of a CR LF line end.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Only end of input with nothing read is refused. A line that is empty but complete passes as an
  // empty password, because getline then does not fail.
  if (!in && password.empty()) throw caldav::CaldavError("No password was given");
  return password;
}

}  // namespace

void Connect(const Arguments& args, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string folder = caldav::ConfigFolder();
  const std::string settings_path = caldav::SettingsPath();
  const std::string netrc_path = caldav::NetrcPath();
  if (args.Has("--sqlite")) {
    // args.options holds --sqlite itself, so more than one entry means another option came with
    // it.
    if (!args.plain.empty() || args.options.size() > 1) {
      throw UsageError("--sqlite takes no URL and no other option");
    }
    Remove(settings_path);
    Remove(netrc_path);
    out << "The stand-in server keeps its items in its SQLite store.\n";
    return;
  }
  if (args.plain.empty()) throw UsageError("missing URL");
  if (args.plain.size() > 1) throw UsageError("unexpected argument " + args.plain[1]);

  caldav::Settings settings;
  settings.url = args.plain[0];
  settings.user = args.Value("--user", "");
  settings.ca_file = args.Value("--ca-file", "");
  // Has tells "--user ''" apart from no --user, which Value alone cannot, since both give "".
  if (args.Has("--user") && settings.user.empty()) throw UsageError("option --user needs a name");
  if (args.Has("--password-stdin") && settings.user.empty()) {
    throw UsageError("--password-stdin needs --user");
  }
  if (args.Has("--connections")) {
    const std::string count = args.Value("--connections", "");
    // Digits only, and at most two of them, so stoi cannot overflow or take a sign. "0" and "65"
    // fail the range check, "+4" and "007" fail this test.
    const bool number = !count.empty() && count.size() <= 2 &&
                        count.find_first_not_of("0123456789") == std::string::npos;
    const int value = number ? std::stoi(count) : 0;
    if (value < 1 || value > 64) throw UsageError("--connections takes a number from 1 to 64");
    settings.connections = static_cast<std::size_t>(value);
  }
  if (args.Has("--time-zone")) {
    try {
      // Named refuses an unknown zone. Its error becomes a usage error, so exit status 2.
      settings.time_zone = ical::TimeZone::Named(args.Value("--time-zone", "")).Setting();
    } catch (const ical::TimeZoneError& error) {
      throw UsageError(std::string("--time-zone: ") + error.what());
    }
  }
  settings.plain_http_host = args.Value("--plain-http-host", "");
  if (args.Has("--plain-http-host") && settings.plain_http_host.empty()) {
    throw UsageError("option --plain-http-host needs a host");
  }
  if (args.Has("--request-timeout")) {
    const std::string seconds = args.Value("--request-timeout", "");
    // At most five digits keeps stol in range. "99999" passes here and is refused by the range
    // check.
    const bool number = !seconds.empty() && seconds.size() <= 5 &&
                        seconds.find_first_not_of("0123456789") == std::string::npos;
    const long value = number ? std::stol(seconds) : 0;
    if (value < 1 || value > 86400) {
      throw UsageError("--request-timeout takes a number of seconds from 1 to 86400");
    }
    settings.request_timeout_seconds = static_cast<std::size_t>(value);
  }
  if (!settings.ca_file.empty()) {
    // Made absolute so the saved path does not depend on the folder this command ran in.
    settings.ca_file = std::filesystem::absolute(settings.ca_file).lexically_normal().string();
  }
  settings.netrc_path = netrc_path;
  // The URL is checked before any folder or file is touched.
  caldav::CheckUrl(settings);

  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) throw caldav::CaldavError("Cannot make the folder " + folder + ": " + made.message());
  ::chmod(folder.c_str(), 0700);

  // The new password is tried from a file of its own; the old settings stay until it works.
  const std::string trial_netrc = netrc_path + ".new";
  // A trial file left by an earlier run would make WritePrivate's O_EXCL open fail.
  Remove(trial_netrc);
  TrialFile trial_file(trial_netrc);
  // Without a user no trial file is written, and the sign-in goes ahead with no password.
  if (!settings.user.empty()) {
    const std::string password = ReadPassword(args, in, err, settings);
    WritePrivate(trial_netrc, "machine " + NetrcToken(HostOf(settings.url)) + " login " +
                                  NetrcToken(settings.user) + " password " + NetrcToken(password) +
                                  "\n");
  }
  caldav::Settings trial = settings;
  trial.netrc_path = trial_netrc;
  std::unique_ptr<caldav::Session> session;
  try {
    session = caldav::Session::SignIn(trial, [&err](const std::string& line) {
      err << "halvory connect: " << ical::Printable(line) << "\n";
    });
  } catch (...) {
    Remove(trial_netrc);
    throw;
  }
  // A connection with no user needs no password, so any earlier one is deleted.
  if (settings.user.empty()) {
    Remove(netrc_path);
  } else if (::rename(trial_netrc.c_str(), netrc_path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    Remove(trial_netrc);
    throw caldav::CaldavError("Cannot write " + netrc_path + ": " + reason);
  }
  // After the rename the trial name no longer holds the password, so neither the destructor nor
  // the signal handler should remove anything.
  trial_file.Keep();
  const caldav::Calendar& calendar = session->calendar();
  settings.calendar = calendar.url;
  settings.principal = session->principal();
  // Saved last, with the calendar URL and principal the session found, so a later run can sign in
  // with one request.
  caldav::SaveSettings(settings_path, settings);
  out << "Connected to " << ical::Printable(settings.url)
      << (settings.user.empty() ? std::string() : " as " + ical::Printable(settings.user))
      << ": items go to the calendar \"" << ical::Printable(calendar.name) << "\" ("
      << ical::Printable(calendar.url) << ").\n";
}

}  // namespace halvory::cli

// morvane-migrate into a CalDAV server against what the server costs by itself: items per second
// of the command (its sign-in included), of a loop of bare keep-alive PUTs of the same objects
// with the same number of connections (and, to show whether the server takes writes side by
// side, on one connection), and of python3-caldav's save loop, one item at a time; each into a
// fresh server, in one run, for Radicale, Xandikos and Cyrus (or the servers named). Every side
// runs on the same server settings, into an empty calendar, with the same number of items, its
// folder on the same disk. The four take turns, three rounds of them, and each keeps its best
// round: the load the machine's other work puts on a moment falls on all sides alike. For a
// server that takes writes in parallel (Cyrus), the command also runs with 1 to 16 connections,
// to show which number gives the most.
//
//   bench_caldav RECORDS CALDAV_SAVE_SCRIPT [Radicale|Xandikos|Cyrus...]
#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "groupware/automation.h"
#include "halvory/caldav/session.h"
#include "halvory/server.h"
#include "migrate/migration.h"
#include "tests/support/dav_servers.h"
#include "tests/support/files.h"

namespace {

using testing_dav::DavServer;
using testing_dav::ServerKind;

constexpr std::size_t kConnections = 4;  // the store's default
constexpr int kRounds = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_caldav: %s\n", what.c_str());
  std::exit(1);
}

struct Target {
  std::string user;
  std::string password;
  std::string netrc;
};

halvory::caldav::Settings SettingsFor(const DavServer& server, const Target& target) {
  halvory::caldav::Settings settings;
  settings.url = server.url();
  settings.user = target.user;
  settings.netrc_path = target.netrc;
  return settings;
}

double Command(const DavServer& server, const Target& target, const std::string& export_path,
               const std::string& state, std::size_t connections = kConnections) {
  // The settings as halvory connect writes them, with the calendar it found: the run signs in
  // with one request, as a connected user's does.
  const auto found =
      halvory::caldav::Session::SignIn(SettingsFor(server, target), [](const std::string&) {});
  const std::string settings = std::string(std::getenv("XDG_CONFIG_HOME")) + "/halvory/store.conf";
  std::ofstream(settings) << "url = " << server.url() << "\n"
                          << (target.user.empty() ? "" : "user = " + target.user + "\n")
                          << "connections = " << connections
                          << "\ncalendar = " << found->calendar().url
                          << "\nprincipal = " << found->principal() << "\n";
  ::unsetenv("HALVORY_STORE");
  if (target.user.empty()) {
    ::unsetenv("HALVORY_USER");
  } else {
    ::setenv("HALVORY_USER", target.user.c_str(), 1);
  }
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  migrate::Options options;
  options.export_path = export_path;
  options.quiet = true;
  return bench::TimedMigrate(options);
}

// Bare PUTs on `connections` keep-alive connections, as many in flight.
double BarePuts(const DavServer& server, const Target& target,
                const std::vector<std::string>& objects, std::size_t connections) {
  auto session =
      halvory::caldav::Session::SignIn(SettingsFor(server, target), [](const std::string&) {});
  const std::string calendar = session->calendar().url;
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  curl_slist* headers = curl_slist_append(nullptr, "If-None-Match: *");
  headers = curl_slist_append(headers, "Content-Type: text/calendar; charset=utf-8");
  headers = curl_slist_append(headers, "Expect:");
  std::vector<CURL*> idle;
  std::vector<std::string> urls(objects.size());
  std::size_t next = 0, running = 0, done = 0, failed = 0;
  auto discard = +[](char*, size_t size, size_t count, void*) { return size * count; };
  const auto start = bench::Clock::now();
  auto launch = [&] {
    while (next < objects.size() && running < connections) {
      CURL* easy = idle.empty() ? curl_easy_init() : idle.back();
      if (!idle.empty()) idle.pop_back();
      urls[next] = calendar + "bare-" + std::to_string(next) + ".ics";
      curl_easy_setopt(easy, CURLOPT_URL, urls[next].c_str());
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, objects[next].c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(objects[next].size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
      if (!target.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, target.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, target.password.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      }
      curl_multi_add_handle(multi, easy);
      ++next;
      ++running;
    }
  };
  launch();
  while (done < objects.size()) {
    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      long status = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (message->data.result != CURLE_OK || status < 200 || status > 299) ++failed;
      curl_multi_remove_handle(multi, message->easy_handle);
      idle.push_back(message->easy_handle);
      ++done;
      --running;
    }
    launch();
    if (done < objects.size()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double seconds = bench::Seconds(start);
  for (CURL* easy : idle) curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failed > 0) Fail(std::to_string(failed) + " bare puts were refused");
  return seconds;
}

// The program's standard output, or a failure when it does not exit with 0.
std::string Output(const std::vector<std::string>& argv) {
  const testing_dav::Spawned child = testing_dav::Spawn(argv, false);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(child.output, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(argv[1] + " failed");
  return out;
}

double PythonLoop(const DavServer& server, const Target& target, const std::string& script,
                  const std::string& objects_file, testing_files::TempFolder& folder) {
  auto session =
      halvory::caldav::Session::SignIn(SettingsFor(server, target), [](const std::string&) {});
  const std::string password_file = folder.Write("password", target.password);
  const std::string out = Output({"/usr/bin/python3", script, session->calendar().url, target.user,
                                  password_file, objects_file});
  return std::strtod(out.c_str(), nullptr);
}

struct Result {
  const char* name;
  double command, bare, bare_one, python;                      // seconds, each its best round
  std::vector<std::pair<std::size_t, double>> by_connections;  // the command's seconds
};

Result Measure(ServerKind kind, const char* name, const std::string& script,
               const std::string& export_path, std::size_t records,
               testing_files::TempFolder& folder) {
  Target target;
  if (kind != ServerKind::kXandikos) {
    target.user = "alice";
    target.password = testing_dav::kAlicePassword;
  }
  target.netrc =
      folder.Write("config/halvory/netrc", "machine 127.0.0.1 login alice password " +
                                               std::string(testing_dav::kAlicePassword) + "\n");
  ::chmod(target.netrc.c_str(), 0600);

  Result result{name, 1e300, 1e300, 1e300, 1e300, {}};
  std::vector<std::string> objects;
  const std::string objects_file = folder.File(std::string("objects-") + name + ".jsonl");
  for (int round = 1; round <= kRounds; ++round) {
    {
      DavServer server(kind);
      const std::string state = folder.File(std::string("state-") + name + std::to_string(round));
      result.command = std::min(result.command, Command(server, target, export_path, state));
      objects.clear();
      auto session =
          halvory::caldav::Session::SignIn(SettingsFor(server, target), [](const std::string&) {});
      session->List(session->calendar(),
                    [&](const std::string&, const std::string& ical) { objects.push_back(ical); });
    }
    if (objects.size() != records) Fail("the server holds " + std::to_string(objects.size()));
    if (round == 1) {
      std::ofstream out(objects_file);
      for (const std::string& object : objects) out << nlohmann::json(object).dump() << '\n';
    }
    {
      DavServer server(kind);
      result.bare = std::min(result.bare, BarePuts(server, target, objects, kConnections));
    }
    {
      DavServer server(kind);
      result.bare_one = std::min(result.bare_one, BarePuts(server, target, objects, 1));
    }
    {
      DavServer server(kind);
      result.python =
          std::min(result.python, PythonLoop(server, target, script, objects_file, folder));
    }
  }
  if (kind == ServerKind::kCyrus) {
    for (std::size_t connections : {1, 2, 4, 8, 16}) {
      DavServer server(kind);
      const std::string state =
          folder.File(std::string("state-") + name + "-c" + std::to_string(connections));
      result.by_connections.emplace_back(connections,
                                         Command(server, target, export_path, state, connections));
    }
  }
  return result;
}

// The goals: a server that takes writes in parallel must not be held back by the command, and
// leaves a one-at-a-time loop far behind; one that takes a write at a time is its own floor.
void Print(const Result& result, std::size_t records, bool parallel) {
  const double n = static_cast<double>(records);
  const double over_bare = (n / result.command) / (n / result.bare);
  const double over_python = (n / result.command) / (n / result.python);
  const double bare_goal = parallel ? 0.95 : 0.9;
  const double python_goal = parallel ? 2.5 : 1.5;
  const std::string prefix =
      std::string("caldav ") + result.name + ", " + std::to_string(records) + " items: ";
  bench::Row(prefix + "morvane-migrate items/s / bare keep-alive PUTs items/s (ratio)",
             bench::Fixed(over_bare, 3), ">= " + bench::Fixed(bare_goal, 2),
             over_bare >= bare_goal);
  bench::Row(prefix + "morvane-migrate items/s / python3-caldav save loop items/s (ratio)",
             bench::Fixed(over_python, 3), ">= " + bench::Fixed(python_goal, 1),
             over_python >= python_goal);
  bench::Row("  morvane-migrate (items/s)", bench::Fixed(n / result.command, 1));
  bench::Row("  bare PUTs, " + std::to_string(kConnections) + " connections (items/s)",
             bench::Fixed(n / result.bare, 1));
  bench::Row("  bare PUTs, 1 connection (items/s)", bench::Fixed(n / result.bare_one, 1));
  bench::Row("  python3-caldav, one at a time (items/s)", bench::Fixed(n / result.python, 1));
  for (const auto& [connections, seconds] : result.by_connections) {
    bench::Row("  morvane-migrate, " + std::to_string(connections) + " connections (items/s)",
               bench::Fixed(n / seconds, 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 3) Fail("usage: bench_caldav RECORDS CALDAV_SAVE_SCRIPT [SERVER...]");
  const std::size_t records = std::strtoull(argv[1], nullptr, 10);
  const std::string script = argv[2];
  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  {
    std::ofstream out(export_path, std::ios::binary);
    for (std::size_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(i, "\r\n")) << "\r\n";
    }
  }
  std::filesystem::create_directories(folder.File("config/halvory"));
  ::setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!groupware::Initialize()) Fail("cannot start the automation layer");
  halvory::RegisterServer();
  // The command's messages go to standard output, which is the table's: keep them out of it.
  std::fflush(stdout);
  const int table = ::dup(STDOUT_FILENO);
  if (!std::freopen("/dev/null", "w", stdout)) Fail("cannot silence standard output");
  std::vector<ServerKind> kinds;
  for (int i = 3; i < argc; ++i) {
    bool known = false;
    for (ServerKind kind : {ServerKind::kRadicale, ServerKind::kXandikos, ServerKind::kCyrus}) {
      if (std::string(argv[i]) == testing_dav::ServerName(kind)) {
        kinds.push_back(kind);
        known = true;
      }
    }
    if (!known) Fail(std::string("no such server: ") + argv[i]);
  }
  if (kinds.empty()) kinds = {ServerKind::kRadicale, ServerKind::kXandikos, ServerKind::kCyrus};
  std::vector<Result> results;
  for (ServerKind kind : kinds) {
    results.push_back(
        Measure(kind, testing_dav::ServerName(kind), script, export_path, records, folder));
  }
  std::fflush(stdout);
  ::dup2(table, STDOUT_FILENO);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    Print(results[i], records, kinds[i] == ServerKind::kCyrus);
  }
  halvory::UnregisterServer();
  groupware::Uninitialize();
  return 0;
}

// The window's conversion (the engine in its own process, printing its boxes) and
// morvane-migrate, each converting into Radicale, Xandikos and Cyrus through the stand-in: what the
// server holds, read back by python3-caldav, is what the SQLite store exports for the same
// export, and the boxes are the SQLite store's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvory/caldav/http.h"
#include "halvory/caldav/session.h"
#include "tests/support/child_process.h"
#include "tests/support/dav_servers.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using halvory::caldav::Calendar;
using halvory::caldav::Session;
using halvory::caldav::Settings;
using testing_dav::DavServer;
using testing_dav::ServerKind;
using testing_halvory::ProcessResult;
using testing_halvory::RunProcess;
using testing_halvory::ScopedEnv;

// Exports whose bytes the engine handles each its own way: the sample, every kind and a short
// line, and texts that iCalendar must carry as they are (controls, a lone CR, a backslash and n,
// non-ASCII, a Control Picture and %2C in the text, two identical items).
struct ExportCase {
  const char* name;
  std::string bytes;  // empty: the file at path
  std::string path;
};

std::vector<ExportCase> Exports() {
  return {
      {"Sample", "", std::string(MHC_SAMPLES) + "/calendar.txt"},
      {"Mixed", "", std::string(MHC_FIXTURES) + "/mixed.txt"},
      {"OddBytes",
       "\"A\",\"12/31/97\",\"08:30\",\"09:15\",\"Tab\there, bell \x07, lone\rCR\",\"me\",\"\","
       "\"C:\\\\new \\\\n \xC3\xA9t\xC3\xA9\"\r\n"
       "\"T\",\"6/30/38\",\"\",\"\",\"Twice\",\"\",\"\",\"\"\r\n"
       "\"T\",\"6/30/38\",\"\",\"\",\"Twice\",\"\",\"\",\"\"\r\n"
       "\"N\",\"1/2/05\",\"\",\"\",\"\xE2\x90\x80 picture, %2C\",\"me\",\"\"\r\n",
       ""},
  };
}

// Tasks "Task FROM" to "Task TO", a record each.
std::string Tasks(int from, int to) {
  std::string bytes;
  for (int i = from; i <= to; ++i) {
    bytes += "\"T\",\"1/2/05\",\"\",\"\",\"Task " + std::to_string(i) + "\",\"me\",\"\",\"\"\r\n";
  }
  return bytes;
}

// A migration report: each record's "outcome" (": reason" after a skip or failure) in order,
// and the summary.
struct MigrateReport {
  std::vector<std::string> records;
  nlohmann::json summary;
};

MigrateReport ReadReport(const std::string& path) {
  MigrateReport report;
  std::istringstream lines(testing_files::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json object = nlohmann::json::parse(line);
    if (!object.contains("outcome")) {
      report.summary = object;
      continue;
    }
    std::string record = object["outcome"];
    if (object.contains("reason")) record += ": " + object["reason"].get<std::string>();
    report.records.push_back(record);
  }
  return report;
}

class ConvertIntoServer : public ::testing::TestWithParam<std::tuple<ServerKind, std::string>> {
 protected:
  ConvertIntoServer()
      : server_(std::get<0>(GetParam())),
        config_env_("XDG_CONFIG_HOME", folder_.File("config")),
        data_env_("XDG_DATA_HOME", folder_.File("data")) {
    if (std::get<0>(GetParam()) != ServerKind::kXandikos) {
      user_ = "alice";
      password_ = testing_dav::kAlicePassword;
    }
    std::filesystem::create_directories(folder_.File("config/halvory"));
    netrc_ = folder_.Write(
        "config/halvory/netrc",
        "machine 127.0.0.1 login alice password " + std::string(testing_dav::kAlicePassword) +
            "\n" + "machine 127.0.0.1 login bob password " +
            std::string(testing_dav::kBobPassword) + "\n" +
            "machine 127.0.0.1 login carol password " + std::string(testing_dav::kCarolPassword) +
            "\n" + "machine 127.0.0.1 login dave password not-it\n");
    ::chmod(netrc_.c_str(), 0600);
  }

  // The calendar a user's conversions land in, or a proxy's.
  Calendar CalendarOf(const std::string& user, const std::string& proxy = "") {
    Settings settings;
    settings.url = server_.url();
    settings.user = user;
    settings.netrc_path = netrc_;
    auto session = Session::SignIn(settings, [](const std::string&) {});
    if (proxy.empty()) return session->calendar();
    auto calendar = session->ProxyCalendar(proxy);
    EXPECT_TRUE(calendar) << proxy;
    return calendar.value_or(Calendar{});
  }

  // Runs a program with the stand-in pointed at the server (or, with a path, at that SQLite
  // file) as user.
  ProcessResult Run(std::vector<std::string> argv, const std::string& store,
                    const std::string& user) {
    ScopedEnv store_env("HALVORY_STORE", store);
    ScopedEnv user_env("HALVORY_USER", user.empty() ? std::nullopt : std::optional(user));
    return RunProcess(argv, std::chrono::seconds(240));
  }

  std::string ExportFile(const ExportCase& export_case, const std::string& name) {
    std::filesystem::create_directories(folder_.File(name));
    const std::string path = folder_.File(name + "/cal.txt");
    if (export_case.bytes.empty()) {
      std::filesystem::copy_file(export_case.path, path);
    } else {
      testing_files::WriteFile(path, export_case.bytes);
    }
    return path;
  }

  // Every component the reader found, its UID left out (each store makes its own), in order.
  static std::vector<std::string> WithoutUids(const ProcessResult& read) {
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = read.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      nlohmann::json component = nlohmann::json::parse(read.out.substr(start, end - start));
      component["properties"].erase("UID");
      lines.push_back(component.dump());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  void ChangeThroughServer(const std::string& user, const std::string& deleted,
                           const std::string& edited);

  std::vector<std::string> ReadServer(const Calendar& calendar, const std::string& user,
                                      const std::string& password) {
    const std::string password_file = folder_.Write("password", password);
    return WithoutUids(
        RunProcess({"/usr/bin/python3", CALDAV_READ, "server", calendar.url, user, password_file},
                   std::chrono::seconds(120)));
  }

  // What the SQLite store exports for the same export converted into it, and the boxes.
  std::vector<std::string> SqliteExport(const std::string& export_path, std::string* boxes) {
    const std::string store = folder_.File("reference.db");
    std::filesystem::remove(store);
    const ProcessResult converted = Run({CONVERT_DRIVER, export_path}, store, "reference");
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    if (boxes) *boxes = converted.out;
    const std::string ics = folder_.File("reference.ics");
    const ProcessResult exported =
        Run({HALVORY_CLI, "export", "--output", ics}, store, "reference");
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    return WithoutUids(RunProcess({"/usr/bin/python3", CALDAV_READ, "file", ics}));
  }

  testing_files::TempFolder folder_;
  DavServer server_;
  ScopedEnv config_env_;
  ScopedEnv data_env_;
  std::string netrc_;
  std::string user_;  // Xandikos signs no one in
  std::string password_;
};

// Each export into an empty calendar by the window, then again (found there, not doubled), then
// by morvane-migrate into another run of the same: the server holds what SQLite exports.
TEST_P(ConvertIntoServer, ServerHoldsWhatTheSqliteStoreExportsAndNothingTwice) {
  const Calendar calendar = CalendarOf(user_);
  for (const ExportCase& export_case : Exports()) {
    if (export_case.name != std::get<1>(GetParam())) continue;
    const std::string path = ExportFile(export_case, export_case.name);
    std::string sqlite_boxes;
    const std::vector<std::string> expected = SqliteExport(path, &sqlite_boxes);
    ASSERT_FALSE(expected.empty());

    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("window run " + std::to_string(run));
      const ProcessResult converted = Run({CONVERT_DRIVER, path}, server_.url(), user_);
      EXPECT_EQ(converted.exit_code, 0) << converted.err;
      EXPECT_EQ(converted.out, sqlite_boxes) << converted.err;
      EXPECT_EQ(ReadServer(calendar, user_, password_), expected);
    }

    const std::string report = folder_.File(std::string(export_case.name) + "/report.jsonl");
    const ProcessResult migrated =
        Run({MIGRATE_PROGRAM, "--quiet", "--report", report, path}, server_.url(), user_);
    EXPECT_EQ(migrated.exit_code, 0) << migrated.out << migrated.err;
    EXPECT_EQ(ReadServer(calendar, user_, password_), expected);
    // Every item was there already: the run read the calendar and said so, and the report says
    // it of each record.
    EXPECT_NE(migrated.err.find("morvane-migrate: the calendar holds "), std::string::npos)
        << migrated.err;
    EXPECT_TRUE(migrated.out.starts_with("Conversion completed. 0 items converted.\n"))
        << migrated.out;
    // Told to post everything again, it puts every item, and the server answers that it holds
    // each: none of them counts as converted, and the last line says why.
    const ProcessResult again =
        Run({MIGRATE_PROGRAM, "--quiet", "--again", path}, server_.url(), user_);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(ReadServer(calendar, user_, password_), expected);
    EXPECT_TRUE(again.out.starts_with("Conversion completed. 0 items converted.\n")) << again.out;
    EXPECT_TRUE(again.out.ends_with(std::to_string(expected.size()) +
                                    " items were on the server already; none was put there "
                                    "twice.\n"))
        << again.out;
    const MigrateReport read = ReadReport(report);
    EXPECT_EQ(
        std::count(read.records.begin(), read.records.end(), "skipped-done: already on the server"),
        static_cast<std::ptrdiff_t>(expected.size()))
        << migrated.out;
    EXPECT_EQ(read.summary["posted"], 0);
    EXPECT_EQ(read.summary["failed"], 0);
    EXPECT_EQ(read.summary["skipped"], read.records.size()) << testing_files::ReadFile(report);

    // `halvory export` of the server's calendar reads back as the SQLite store's export.
    const std::string ics = folder_.File(std::string(export_case.name) + "/server.ics");
    const ProcessResult exported =
        Run({HALVORY_CLI, "export", "--output", ics}, server_.url(), user_);
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(WithoutUids(RunProcess({"/usr/bin/python3", CALDAV_READ, "file", ics})), expected);
  }
}

class ConvertIntoRadicale : public ConvertIntoServer {};

// Radicale's users and rights: a proxy alice may write, one bob may only read, a wrong
// password, a calendar without notes, and the commands the server's accounts leave out.
TEST_P(ConvertIntoRadicale, ProxiesSignInCalendarsAndAccounts) {
  const std::string path = ExportFile(Exports()[1], "mixed");
  std::string boxes;
  const std::vector<std::string> expected = SqliteExport(path, &boxes);
  const std::string url = server_.url();

  const ProcessResult by_proxy = Run({CONVERT_DRIVER, path, "shared"}, url, "alice");
  EXPECT_EQ(by_proxy.out, boxes) << by_proxy.err;
  EXPECT_EQ(ReadServer(CalendarOf("alice", "shared"), "alice", testing_dav::kAlicePassword),
            expected);

  const ProcessResult refused = Run({CONVERT_DRIVER, path, "shared"}, url, "bob");
  EXPECT_NE(refused.out.find("Error: Unable to proxy to shared, using root account instead.\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(ReadServer(CalendarOf("bob"), "bob", testing_dav::kBobPassword), expected);

  const ProcessResult wrong = Run({CONVERT_DRIVER, path}, url, "dave");
  EXPECT_EQ(wrong.out, "Error: Unable to access Halvory!\nclose: \n");
  EXPECT_NE(wrong.err.find("morvane-converter: The CalDAV server " + url +
                           " did not sign in the user \"dave\": 401 Unauthorized"),
            std::string::npos)
      << wrong.err;

  // mixed.txt's second record is a note; carol's calendar takes events and to-dos only.
  const ProcessResult no_notes = Run({CONVERT_DRIVER, path}, url, "carol");
  EXPECT_NE(no_notes.out.find("does not take VJOURNAL components, which item 2 \"Trip"),
            std::string::npos)
      << no_notes.out;

  const ProcessResult listed = Run({HALVORY_CLI, "items", "--format", "jsonl"}, url, "bob");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')),
            expected.size());
  for (std::vector<std::string> command : {std::vector<std::string>{"accounts"},
                                           {"accounts", "add", "room"},
                                           {"accounts", "remove", "room"},
                                           {"grant", "shared", "--to", "bob"},
                                           {"revoke", "shared", "--from", "bob"}}) {
    std::string shown =
        command[0] +
        (command[0] == "accounts" && command.size() > 1 ? " " + command[1] : std::string());
    command.insert(command.begin(), HALVORY_CLI);
    const ProcessResult refused_command = Run(command, url, "alice");
    EXPECT_EQ(refused_command.exit_code, 1);
    EXPECT_EQ(refused_command.err, "halvory " + shown + ": The CalDAV server " + url +
                                       " manages its own accounts and proxy access\n");
  }
}

// What morvane-migrate reports is what the server answered: a second run told to post again
// finds every item there (skipped-done), and an export half of which the window converted
// before skips that half and posts the rest; the server holds each item once.
TEST_P(ConvertIntoRadicale, MigrateReportsWhatTheServerAnswered) {
  constexpr int kRecords = 40;
  const std::string first_half = Tasks(1, kRecords / 2);
  const std::string second_half = Tasks(kRecords / 2 + 1, kRecords);
  const std::string half = ExportFile({"Half", first_half, ""}, "half");
  const std::string whole = ExportFile({"Whole", first_half + second_half, ""}, "whole");
  const std::vector<std::string> expected = SqliteExport(whole, nullptr);
  const Calendar calendar = CalendarOf("alice");
  const std::string url = server_.url();
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  const std::vector<std::string> there(kRecords, "skipped-done: already on the server");
  std::vector<std::string> half_there(kRecords / 2, "skipped-done: already on the server");
  half_there.resize(kRecords, "posted");

  struct Step {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> records;
  };
  const Step steps[] = {
      {"migrate", {MIGRATE_PROGRAM, "--quiet"}, std::vector<std::string>(kRecords, "posted")},
      {"again", {MIGRATE_PROGRAM, "--quiet", "--again"}, there},
      // Another state folder: no journal, the server alone knows what it holds.
      {"window's half, then the whole", {}, half_there},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> argv = step.argv;
    std::optional<ScopedEnv> state;
    if (argv.empty()) {
      // Into bob's own calendar, which holds nothing yet.
      const ProcessResult converted = Run({CONVERT_DRIVER, half}, url, "bob");
      ASSERT_EQ(converted.exit_code, 0) << converted.err;
      argv = {MIGRATE_PROGRAM, "--quiet"};
      state.emplace("XDG_STATE_HOME", folder_.File("other-state"));
    }
    const std::string report = folder_.File(std::string("report-") + step.name + ".jsonl");
    argv.insert(argv.end(), {"--report", report, whole});
    const std::string user = step.argv.empty() ? "bob" : "alice";
    const ProcessResult migrated = Run(argv, url, user);
    EXPECT_EQ(migrated.exit_code, 0) << migrated.out << migrated.err;
    const MigrateReport read = ReadReport(report);
    EXPECT_EQ(read.records, step.records) << migrated.err;
    const auto count = [&read](std::string_view outcome) {
      return static_cast<std::size_t>(
          std::count_if(read.records.begin(), read.records.end(),
                        [outcome](const std::string& line) { return line.starts_with(outcome); }));
    };
    EXPECT_EQ(read.summary["posted"], count("posted"));
    EXPECT_EQ(read.summary["skipped"], count("skipped"));
    EXPECT_EQ(read.summary["failed"], 0);
    const std::string password =
        user == "bob" ? testing_dav::kBobPassword : testing_dav::kAlicePassword;
    EXPECT_EQ(ReadServer(CalendarOf(user), user, password), expected);
  }
  EXPECT_EQ(ReadServer(calendar, "alice", testing_dav::kAlicePassword), expected);
}

// A put the server refuses is a failed line, never one the journal keeps: the next run puts
// every record, and the server holds each item once.
TEST_P(ConvertIntoRadicale, RefusedPutsAreFailedLinesThatTheNextRunPuts) {
  constexpr int kRecords = 10;
  const std::string path = ExportFile({"Tasks", Tasks(1, kRecords), ""}, "tasks");
  const std::vector<std::string> expected = SqliteExport(path, nullptr);
  const Calendar calendar = CalendarOf("alice");
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  testing_dav::FaultProxy proxy(server_.port());
  proxy.BusyPuts(1000, "0");
  const std::string refused_report = folder_.File("refused.jsonl");
  const ProcessResult refused =
      Run({MIGRATE_PROGRAM, "--quiet", "--report", refused_report, path}, proxy.url(), "alice");
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  const MigrateReport first = ReadReport(refused_report);
  ASSERT_FALSE(first.records.empty());
  EXPECT_EQ(first.records[0],
            "failed: the server was still busy after 6 tries: 503 Service Unavailable: The server "
            "is busy; come back later.");
  for (const std::string& line : first.records) EXPECT_TRUE(line.starts_with("failed: ")) << line;
  EXPECT_EQ(first.summary["failed"], first.records.size());
  EXPECT_EQ(first.summary["posted"], 0);
  EXPECT_TRUE(ReadServer(calendar, "alice", testing_dav::kAlicePassword).empty());

  proxy.BusyPuts(0, "0");
  const std::string again_report = folder_.File("again.jsonl");
  const ProcessResult again =
      Run({MIGRATE_PROGRAM, "--quiet", "--report", again_report, path}, proxy.url(), "alice");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(ReadReport(again_report).records, std::vector<std::string>(kRecords, "posted"));
  EXPECT_EQ(ReadServer(calendar, "alice", testing_dav::kAlicePassword), expected);

  // carol's calendar takes no notes; mixed.txt's second record is one. It fails at its own
  // record, the records after it go in, and no run counts it kept: each tries it again.
  const std::string mixed = ExportFile(Exports()[1], "mixed");
  const std::vector<std::vector<std::string>> outcomes = {
      {"posted", "failed", "posted", "posted", "skipped-short", "posted"},
      {"skipped-done", "failed", "skipped-done", "skipped-done", "skipped-short", "skipped-done"}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("carol's run " + std::to_string(run));
    const std::string report = folder_.File("carol-" + std::to_string(run) + ".jsonl");
    const ProcessResult converted =
        Run({MIGRATE_PROGRAM, "--quiet", "--keep-going", "--report", report, mixed}, server_.url(),
            "carol");
    EXPECT_EQ(converted.exit_code, 1) << converted.err;
    const MigrateReport read = ReadReport(report);
    std::vector<std::string> names;
    for (const std::string& line : read.records) names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, outcomes[static_cast<std::size_t>(run - 1)]);
    ASSERT_GE(read.records.size(), 2u);
    // The item's number is the session's count of them.
    EXPECT_TRUE(read.records[1].starts_with(
        "failed: The calendar \"Events\" (" + server_.url() +
        "carol/events/) does not take VJOURNAL components, which item " + (run == 1 ? "2" : "1") +
        " \"Trip\" needs; the CalDAV server holds "))
        << read.records[1];
  }
}

// A server that stalls with every connection waiting: nothing gives up, and once it answers
// the window's run completes, its box counting what the server holds.
TEST_P(ConvertIntoRadicale, StalledServerIsWaitedFor) {
  constexpr int kRecords = 40;
  const std::string path = ExportFile({"Tasks", Tasks(1, kRecords), ""}, "tasks");
  std::string boxes;
  const std::vector<std::string> expected = SqliteExport(path, &boxes);
  const Calendar calendar = CalendarOf("alice");
  testing_dav::FaultProxy proxy(server_.port());
  constexpr int kConnections = 4;  // the store's default
  proxy.StallPuts(kConnections);
  ScopedEnv store_env("HALVORY_STORE", proxy.url());
  ScopedEnv user_env("HALVORY_USER", std::string("alice"));
  testing_e2e::Child run({CONVERT_DRIVER, path});
  ASSERT_TRUE(proxy.WaitStalled(kConnections));
  EXPECT_TRUE(ReadServer(calendar, "alice", testing_dav::kAlicePassword).empty());
  proxy.Release();
  std::string said;
  while (const std::optional<std::string> line = run.ReadLine()) said += *line + "\n";
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(said, boxes);
  EXPECT_EQ(ReadServer(calendar, "alice", testing_dav::kAlicePassword), expected);
  EXPECT_EQ(proxy.passed_puts(), kRecords);
}

// The server killed with kill -9 while the window converts: the box counts what the server
// holds once it is back, and the same export converted again completes, each item once.
TEST_P(ConvertIntoRadicale, ServerKilledMidRunThenRestarted) {
  constexpr int kRecords = 400;  // Radicale slows as a calendar grows
  const std::string path = ExportFile({"Tasks", Tasks(1, kRecords), ""}, "tasks");
  std::string boxes;
  const std::vector<std::string> expected = SqliteExport(path, &boxes);
  const Calendar calendar = CalendarOf("alice");
  // Radicale keeps each object as a file of the calendar's folder.
  const std::filesystem::path objects =
      server_.folder().File("collections/collection-root/alice/calendar");
  auto held_files = [&objects] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(objects)) {
      if (entry.path().extension() == ".ics") ++count;
    }
    return count;
  };

  std::string box;
  {
    ScopedEnv store_env("HALVORY_STORE", server_.url());
    ScopedEnv user_env("HALVORY_USER", std::string("alice"));
    testing_e2e::Child run({CONVERT_DRIVER, path});
    ASSERT_TRUE(run.ReadUntil("busy: Converting"));
    while (held_files() < 20) std::this_thread::yield();
    server_.Kill();
    // The standard error box, with the reason the run ended.
    ASSERT_TRUE(run.ReadUntil("error box: ", &box));
  }
  server_.Restart();
  const std::size_t held = ReadServer(calendar, "alice", testing_dav::kAlicePassword).size();
  ASSERT_LT(held, static_cast<std::size_t>(kRecords)) << "killed before the end";
  // The server may have kept a put it could no more answer; the box counts the confirmed ones.
  const std::string told = "; the CalDAV server holds ";
  ASSERT_NE(box.find(told), std::string::npos) << box;
  EXPECT_NE(box.find(" was not kept: no answer from " + calendar.url), std::string::npos) << box;
  const std::size_t counted = std::stoul(box.substr(box.find(told) + told.size()));
  EXPECT_LE(counted, held) << box;
  EXPECT_GT(counted + 64, held) << "at most the puts in flight were unanswered: " << box;

  const ProcessResult again = Run({CONVERT_DRIVER, path}, server_.url(), "alice");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, boxes) << again.err.substr(0, 2000);
  const std::vector<std::string> read = ReadServer(calendar, "alice", testing_dav::kAlicePassword);
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected) << "each item once, as the SQLite store has it";
}

// Changes user's calendar through the server, as another client would: the object whose
// summary is `deleted` is deleted, and the one whose summary is `edited` is put again under its
// own URL with another summary.
void ConvertIntoServer::ChangeThroughServer(const std::string& user, const std::string& deleted,
                                            const std::string& edited) {
  Settings settings;
  settings.url = server_.url();
  settings.user = user;
  settings.netrc_path = netrc_;
  auto session = Session::SignIn(settings, [](const std::string&) {});
  std::vector<std::pair<std::string, std::string>> objects;
  session->List(session->calendar(), [&objects](const std::string& url, const std::string& ical) {
    objects.emplace_back(url, ical);
  });
  // The summary line whole: "Task 1" is no summary of "Task 12".
  const auto summary_at = [](const std::string& ical, const std::string& summary) {
    const std::string line = "SUMMARY:" + summary;
    for (std::size_t at = ical.find(line); at != std::string::npos; at = ical.find(line, at + 1)) {
      const std::size_t end = at + line.size();
      if (end < ical.size() && (ical[end] == '\r' || ical[end] == '\n')) return at;
    }
    return std::string::npos;
  };
  halvory::caldav::Http http(settings);
  int changed = 0;
  for (auto& [url, ical] : objects) {
    if (summary_at(ical, deleted) != std::string::npos) {
      const halvory::caldav::HttpReply reply = http.Send({"DELETE", url, {}, {}, {}});
      EXPECT_TRUE(reply.status == 200 || reply.status == 204) << reply.StatusText();
      ++changed;
    } else if (const std::size_t at = summary_at(ical, edited); at != std::string::npos) {
      ical.insert(at + std::string("SUMMARY:").size() + edited.size(), " edited");
      const halvory::caldav::HttpReply reply =
          http.Send({"PUT", url, {"Content-Type: text/calendar; charset=utf-8"}, ical, {}});
      EXPECT_TRUE(reply.status == 201 || reply.status == 204) << reply.StatusText();
      ++changed;
    }
  }
  EXPECT_EQ(changed, 2);
}

// --verify reads the calendar by UID: an object deleted, one another client edited and a second
// copy of a record are named, and nothing else.
TEST_P(ConvertIntoRadicale, VerifyNamesWhatTheCalendarDoesNotHoldAsTheExportDoes) {
  const std::string whole = ExportFile({"Whole", Tasks(1, 12), ""}, "whole");
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  const std::string url = server_.url();
  ASSERT_EQ(Run({MIGRATE_PROGRAM, "--quiet", whole}, url, "alice").exit_code, 0);
  const ProcessResult proof = Run({MIGRATE_PROGRAM, "--verify", whole}, url, "alice");
  EXPECT_EQ(proof.exit_code, 0) << proof.err;
  EXPECT_EQ(proof.out,
            "Verify completed. 12 records there, 0 missing, 0 with extra copies, 0 changed.\n");

  // The window converts task 9 twice: the second is a copy the export does not hold.
  const std::string twice = ExportFile({"Twice", Tasks(9, 9) + Tasks(9, 9), ""}, "twice");
  ASSERT_EQ(Run({CONVERT_DRIVER, twice}, url, "alice").exit_code, 0);
  ChangeThroughServer("alice", "Task 3", "Task 5");
  const ProcessResult found = Run({MIGRATE_PROGRAM, "--verify", whole}, url, "alice");
  EXPECT_EQ(found.exit_code, 1);
  EXPECT_EQ(found.err,
            "morvane-migrate: line 3: missing, not in the calendar\n"
            "morvane-migrate: line 5: changed, the calendar holds other content under its name\n"
            "morvane-migrate: line 9: extra-copies, the calendar holds 1 extra copy of it\n");
  EXPECT_EQ(found.out,
            "Verify completed. 9 records there, 1 missing, 1 with extra copies, 1 changed.\n");
}

// Every spelling of the calendar's address a real run takes (the server's or the calendar's
// own, by any of this machine's names, with or without a slash at the end, doubled slashes) names
// one journal, and the dry run names the same: what it says of a damaged journal it says of the
// file the real run made.
TEST_P(ConvertIntoRadicale, EverySpellingOfTheCalendarNamesTheRealRunsJournal) {
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  // libcurl finds the password by the host as the URL writes it.
  testing_files::WriteFile(netrc_, testing_files::ReadFile(netrc_) + "machine localhost login " +
                                       "alice password " + testing_dav::kAlicePassword + "\n");
  const std::string port = std::to_string(server_.port());
  const std::string calendar = CalendarOf("alice").url;
  const std::string path = calendar.substr(calendar.find('/', std::string("http://").size()));
  // Plain http is taken to this machine's names as written in lower case only.
  const std::vector<std::string> spellings = {
      server_.url(),
      "http://127.0.0.1:" + port,
      "http://localhost:" + port + "/",
      calendar,
      calendar.substr(0, calendar.size() - 1),
      "http://localhost:" + port + "/" + path.substr(1) + "/",
  };
  const std::string tasks = ExportFile({"Tasks", Tasks(1, 3), ""}, "tasks");
  const std::filesystem::path folder = folder_.File("state/morvane-migrate");
  const auto journal_files = [&folder] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files.push_back(entry.path().string());
    }
    return files;
  };
  for (const std::string& url : spellings) {
    const ProcessResult run = Run({MIGRATE_PROGRAM, "-q", tasks}, url, "alice");
    EXPECT_EQ(run.exit_code, 0) << url << ": " << run.err;
  }
  const std::vector<std::string> made = journal_files();
  ASSERT_EQ(made.size(), 1u) << "one journal for every spelling";
  EXPECT_EQ(ReadServer(CalendarOf("alice"), "alice", testing_dav::kAlicePassword).size(), 3u);

  testing_files::WriteFile(made[0], testing_files::ReadFile(made[0]) + "not an entry\n");
  for (const std::string& url : spellings) {
    const ProcessResult dry = Run({MIGRATE_PROGRAM, "-q", "--dry-run", tasks}, url, "alice");
    EXPECT_EQ(dry.exit_code, 1) << url;
    EXPECT_NE(dry.err.find("morvane-migrate: The journal " + made[0] + " cannot be trusted"),
              std::string::npos)
        << url << ": " << dry.err;
  }
  EXPECT_EQ(journal_files(), made) << "the dry run changed nothing";
}

// A record that repeats another is a record of its own, whatever an earlier run posted: its
// copy's UID is the second copy's, not the one the journal skipped.
TEST_P(ConvertIntoRadicale, ARepeatedRecordAfterAnEarlierRunIsPostedToo) {
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  const std::string url = server_.url();
  ASSERT_EQ(
      Run({MIGRATE_PROGRAM, "-q", ExportFile({"First", Tasks(1, 2), ""}, "first")}, url, "alice")
          .exit_code,
      0);
  const std::string report = folder_.File("report.jsonl");
  const ProcessResult run =
      Run({MIGRATE_PROGRAM, "-q", "--report", report,
           ExportFile({"Again", Tasks(1, 2) + Tasks(3, 3) + Tasks(1, 1), ""}, "again")},
          url, "alice");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadReport(report).records,
            (std::vector<std::string>{"skipped-done: already on the server",
                                      "skipped-done: already on the server", "posted", "posted"}));
  EXPECT_EQ(ReadServer(CalendarOf("alice"), "alice", testing_dav::kAlicePassword).size(), 4u);
}

// Going on after a refusal, each put's answer is its own record's: one PUT answered 500 fails
// that record alone, and every other record is sent and posted. The proxy refuses the first PUT
// it is handed, and puts go out on several connections at once: which record's comes first is
// the connections' race, so the refused record is found by what the server lacks.
TEST_P(ConvertIntoRadicale, OneRefusedPutFailsItsOwnRecordOnly) {
  constexpr int kRecords = 300;
  const std::string tasks = ExportFile({"Tasks", Tasks(1, kRecords), ""}, "tasks");
  ScopedEnv journals("XDG_STATE_HOME", folder_.File("state"));
  testing_dav::FaultProxy proxy(server_.port());
  proxy.FailPuts(1);
  const std::string report = folder_.File("report.jsonl");
  const ProcessResult run =
      Run({MIGRATE_PROGRAM, "--quiet", "--keep-going", "--report", report, tasks}, proxy.url(),
          "alice");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const MigrateReport read = ReadReport(report);
  ASSERT_EQ(read.records.size(), static_cast<std::size_t>(kRecords));
  const auto refused =
      std::find(read.records.begin(), read.records.end(),
                "failed: the server answered 500 Internal Server Error: Something broke.");
  ASSERT_NE(refused, read.records.end()) << run.err;
  std::vector<std::string> expected(kRecords, "posted");
  expected[static_cast<std::size_t>(refused - read.records.begin())] = *refused;
  EXPECT_EQ(read.records, expected) << run.err;
  EXPECT_EQ(read.summary["failed"], 1);
  EXPECT_EQ(read.summary["posted"], kRecords - 1);
  // The record whose line failed is the one the server lacks.
  const std::string lacked = "Task " + std::to_string(refused - read.records.begin() + 1);
  const std::vector<std::string> held =
      ReadServer(CalendarOf("alice"), "alice", testing_dav::kAlicePassword);
  EXPECT_EQ(held.size(), static_cast<std::size_t>(kRecords - 1));
  for (const std::string& component : held) {
    EXPECT_NE(nlohmann::json::parse(component)["properties"]["SUMMARY"], lacked);
  }
  EXPECT_EQ(run.out,
            "Conversion completed. " + std::to_string(kRecords - 1) + " items converted.\n");
}

INSTANTIATE_TEST_SUITE_P(Radicale, ConvertIntoRadicale,
                         ::testing::Values(std::tuple(ServerKind::kRadicale, std::string("Mixed"))),
                         [](const auto&) { return std::string("Mixed"); });

INSTANTIATE_TEST_SUITE_P(RealServers, ConvertIntoServer,
                         ::testing::Combine(::testing::Values(ServerKind::kRadicale,
                                                              ServerKind::kXandikos,
                                                              ServerKind::kCyrus),
                                            ::testing::Values("Sample", "Mixed", "OddBytes")),
                         [](const auto& info) {
                           return std::string(testing_dav::ServerName(std::get<0>(info.param))) +
                                  std::get<1>(info.param);
                         });

}  // namespace
}  // namespace testing_caldav

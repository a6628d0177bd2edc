// One calendar however its URL is spelt, and times in a zone, against Radicale and Xandikos:
// the window's engine (in its own process, printing its boxes), halvory and morvane-migrate
// with the settings' time-zone = Europe/Berlin; what the server holds is read back by
// python3-caldav and python3-icalendar, each date as the instant it means.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "halvory/caldav/calendar_store.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/session.h"
#include "halvory/ical/icalendar.h"
#include "tests/support/child_process.h"
#include "tests/support/dav_servers.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using halvory::Item;
using halvory::caldav::Calendar;
using halvory::caldav::Session;
using halvory::caldav::Settings;
using testing_dav::DavServer;
using testing_dav::ServerKind;
using testing_halvory::ProcessResult;
using testing_halvory::RunProcess;
using testing_halvory::ScopedEnv;

constexpr const char* kZone = "Europe/Berlin";

// Times on either side of both of 1998's changes of the clocks, none in the hour that is
// missing or twice, and an item of each kind.
const std::string kAcrossTheChanges =
    "\"A\",\"3/29/98\",\"01:30\",\"03:30\",\"Before and after the clocks go forward\",\"me\","
    "\"\",\"\"\r\n"
    "\"A\",\"10/25/98\",\"01:30\",\"03:30\",\"Before and after the clocks go back\",\"me\",\"\","
    "\"\"\r\n"
    "\"T\",\"7/1/98\",\"\",\"\",\"Summer task\",\"me\",\"\",\"\"\r\n"
    "\"N\",\"12/31/97\",\"08:30\",\"09:15\",\"Winter note \",\"me\",\"\",\"\"\r\n";

// The exports by name: the sample, every kind and a short line, and kAcrossTheChanges.
std::string ExportBytes(const std::string& name) {
  if (name == "Sample") return testing_files::ReadFile(std::string(MHC_SAMPLES) + "/calendar.txt");
  if (name == "Mixed") return testing_files::ReadFile(std::string(MHC_FIXTURES) + "/mixed.txt");
  return kAcrossTheChanges;
}

struct ZoneCase {
  ServerKind server;
  std::string export_name;  // for the tests that take one
};

std::string CaseName(const testing::TestParamInfo<ZoneCase>& info) {
  return std::string(info.param.server == ServerKind::kRadicale ? "Radicale" : "Xandikos") +
         info.param.export_name;
}

class ZoneTest : public ::testing::TestWithParam<ZoneCase> {
 protected:
  ZoneTest()
      : server_(GetParam().server),
        config_env_("XDG_CONFIG_HOME", folder_.File("config")),
        data_env_("XDG_DATA_HOME", folder_.File("data")),
        state_env_("XDG_STATE_HOME", folder_.File("state")) {
    if (GetParam().server == ServerKind::kRadicale) {
      user_ = "alice";
      password_ = testing_dav::kAlicePassword;
    }
    std::filesystem::create_directories(folder_.File("config/halvory"));
    folder_.Write("config/halvory/store.conf", std::string("time-zone = ") + kZone + "\n");
    // The password for both names of this machine, so that every spelling signs in.
    netrc_ = folder_.Write("config/halvory/netrc",
                           "machine 127.0.0.1 login alice password " + password_ +
                               "\nmachine localhost login alice password " + password_ + "\n");
    ::chmod(netrc_.c_str(), 0600);
    password_file_ = folder_.Write("password", password_);
  }

  Settings SettingsFor(const std::string& url) const {
    Settings settings;
    settings.url = url;
    settings.user = user_;
    settings.netrc_path = netrc_;
    settings.time_zone = kZone;
    return settings;
  }

  Calendar UsersCalendar() {
    return Session::SignIn(SettingsFor(server_.url()), [](const std::string&) {})->calendar();
  }

  ProcessResult Run(std::vector<std::string> argv, const std::string& store) {
    ScopedEnv store_env("HALVORY_STORE", store);
    ScopedEnv user_env("HALVORY_USER", user_.empty() ? std::nullopt : std::optional(user_));
    return RunProcess(argv, std::chrono::seconds(240));
  }

  std::string ExportFile(const std::string& name, const std::string& bytes) {
    return folder_.Write(name + ".txt", bytes);
  }

  // Each component as caldav_instants.py reads it, sorted.
  static std::vector<std::string> Lines(const ProcessResult& read) {
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::string> lines;
    std::istringstream text(read.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> ServerInstants(const Calendar& calendar) {
    return Lines(RunProcess(
        {"/usr/bin/python3", CALDAV_INSTANTS, kZone, "server", calendar.url, user_, password_file_},
        std::chrono::seconds(120)));
  }

  // How many components the calendar holds, whatever their times, as python3-caldav reads it.
  std::size_t ServerCount(const Calendar& calendar) {
    return Lines(RunProcess({"/usr/bin/python3", CALDAV_READ, "server", calendar.url, user_,
                             password_file_},
                            std::chrono::seconds(120)))
        .size();
  }

  std::vector<std::string> FileInstants(const std::string& mode, const std::string& path) {
    return Lines(RunProcess({"/usr/bin/python3", CALDAV_INSTANTS, kZone, mode, path},
                            std::chrono::seconds(120)));
  }

  // The export converted into a SQLite store of its own: the window's boxes, and the store
  // itself for halvory to read.
  std::string IntoSqlite(const std::string& export_path, std::string* boxes) {
    const std::string store = folder_.File("reference.db");
    std::filesystem::remove(store);
    const ProcessResult converted = Run({CONVERT_DRIVER, export_path}, store);
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    if (boxes) *boxes = converted.out;
    return store;
  }

  testing_files::TempFolder folder_;
  DavServer server_;
  ScopedEnv config_env_;
  ScopedEnv data_env_;
  ScopedEnv state_env_;
  std::string user_;  // Xandikos signs no one in
  std::string password_ = "unused";
  std::string netrc_;
  std::string password_file_;
};

// The calendar as its URL's every spelling reaches it: this machine by either name, the
// server's root, a doubled or a missing slash. The second conversion and every one after it
// find their items there; the journal's target is one.
TEST_P(ZoneTest, OneCalendarHoweverItsUrlIsSpelt) {
  const Calendar calendar = UsersCalendar();
  const std::string port = std::to_string(server_.port());
  const std::string path =
      calendar.url.substr(calendar.url.find('/', std::string("http://").size()));
  ASSERT_TRUE(path.ends_with("/")) << calendar.url;
  const std::string inner = path.substr(0, path.rfind('/', path.size() - 2) + 1);
  const std::string last = path.substr(inner.size());
  const std::vector<std::string> spellings = {
      "http://127.0.0.1:" + port + path,
      "http://localhost:" + port + path,
      "http://localhost:" + port + "/",
      "http://127.0.0.1:" + port + "/",
      "http://localhost:" + port + inner + "/" + last,
      "http://127.0.0.1:" + port + path.substr(0, path.size() - 1),
  };
  const std::string export_path = ExportFile("sample", ExportBytes("Sample"));
  std::string boxes;
  static_cast<void>(IntoSqlite(export_path, &boxes));
  std::optional<std::size_t> held;
  std::optional<std::string> identity;
  for (const std::string& url : spellings) {
    SCOPED_TRACE(url);
    const ProcessResult converted = Run({CONVERT_DRIVER, export_path}, url);
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    EXPECT_EQ(converted.out, boxes) << converted.err;
    const std::size_t now = ServerCount(calendar);
    if (!held) held = now;
    EXPECT_EQ(now, *held);

    halvory::caldav::CalendarStore store(SettingsFor(url));
    static_cast<void>(store.SignIn(""));
    if (!identity) identity = store.Identity();
    EXPECT_EQ(store.Identity(), *identity);
  }
  EXPECT_EQ(held, 36u);
  EXPECT_EQ(identity, "CalDAV server http://localhost:" + port + path);
}

// What a run put before UIDs came from the server's name for the calendar (floating times,
// names from the URL as typed) is found by a run that puts in a zone: nothing twice, and
// morvane-migrate reports every record there.
TEST_P(ZoneTest, ItemsPutUnderTheOldNamesAreFound) {
  const Calendar calendar = UsersCalendar();
  const std::string export_path = ExportFile("sample", ExportBytes("Sample"));
  std::string boxes;
  const std::string reference = IntoSqlite(export_path, &boxes);
  const ProcessResult listed = Run({HALVORY_CLI, "items", "--format", "jsonl"}, reference);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;

  // The objects as the earlier rule made and put them, one a record.
  halvory::caldav::Http http(SettingsFor(server_.url()));
  std::map<std::string, std::size_t> seen;
  std::istringstream lines(listed.out);
  std::size_t put = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json read = nlohmann::json::parse(line);
    Item item;
    item.class_name = read["class"];
    if (read.contains("subject")) item.subject = read["subject"];
    if (read.contains("body")) item.body = read["body"];
    const std::pair<const char*, std::optional<halvory::DateValue>*> dates[] = {
        {"start", &item.start}, {"end", &item.end}, {"due", &item.due}};
    for (const auto& [name, date] : dates) {
      if (read.contains(name))
        *date = halvory::DateValue{read[name], read[std::string(name) + "_at"]};
    }
    item.on_calendar = read["on_calendar"];
    item.uid = halvory::caldav::UrlSpeltItemUid(calendar.url, item,
                                                ++seen[halvory::caldav::ItemContent(item)]);
    item.changed_at = "2020-01-01T00:00:00Z";
    std::vector<std::string> warnings;
    const auto reply = http.Send({"PUT",
                                  calendar.url + item.uid.substr(0, 32) + ".ics",
                                  {"Content-Type: text/calendar; charset=utf-8"},
                                  halvory::ical::ItemICalendar(item, 1, warnings),
                                  {}});
    ASSERT_EQ(reply.status / 100, 2) << reply.StatusText();
    ++put;
  }
  ASSERT_EQ(put, 36u);

  const ProcessResult converted = Run({CONVERT_DRIVER, export_path}, server_.url());
  EXPECT_EQ(converted.out, boxes) << converted.err;
  EXPECT_EQ(ServerCount(calendar), put);

  const std::string report = folder_.File("report.jsonl");
  const ProcessResult migrated =
      Run({MIGRATE_PROGRAM, "--quiet", "--report", report, export_path}, server_.url());
  EXPECT_EQ(migrated.exit_code, 0) << migrated.out << migrated.err;
  std::istringstream reported(testing_files::ReadFile(report));
  std::size_t there = 0;
  for (std::string line; std::getline(reported, line);) {
    there += line.find("\"already on the server\"") != std::string::npos;
  }
  EXPECT_EQ(there, put) << testing_files::ReadFile(report);
  EXPECT_EQ(ServerCount(calendar), put);
}

class ZoneExportTest : public ZoneTest {};

// The export converted in Europe/Berlin: every date on the server carries the zone, and is the
// instant its local time means there, summer and winter alike; halvory export, from the server
// and from the SQLite store, writes the same instants in that zone.
TEST_P(ZoneExportTest, ConvertedTimesAreTheirInstantsInTheZone) {
  const Calendar calendar = UsersCalendar();
  const std::string export_path = ExportFile("export", ExportBytes(GetParam().export_name));
  std::string boxes;
  const std::string reference = IntoSqlite(export_path, &boxes);
  // The local times as converted, without a zone, each read as Berlin's.
  const std::string floating = folder_.File("floating.ics");
  ASSERT_EQ(Run({HALVORY_CLI, "export", "--time-zone", "floating", "--output", floating}, reference)
                .exit_code,
            0);
  const std::vector<std::string> expected = FileInstants("file", floating);
  ASSERT_FALSE(expected.empty());

  const ProcessResult converted = Run({CONVERT_DRIVER, export_path}, server_.url());
  EXPECT_EQ(converted.out, boxes) << converted.err;
  EXPECT_EQ(ServerInstants(calendar), expected);

  // The settings' zone, for the SQLite store's export too.
  const std::string zoned = folder_.File("zoned.ics");
  ASSERT_EQ(Run({HALVORY_CLI, "export", "--output", zoned}, reference).exit_code, 0);
  EXPECT_EQ(FileInstants("zoned", zoned), expected);
  const std::string from_server = folder_.File("server.ics");
  const ProcessResult exported =
      Run({HALVORY_CLI, "export", "--output", from_server}, server_.url());
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(FileInstants("zoned", from_server), expected);
}

// What another client put, in UTC, is listed as Berlin's local time with its zone, and every
// text as the server holds it, its trailing blanks too, as is one converted here.
TEST_P(ZoneTest, ReadsBackWhatTheServerHolds) {
  const Calendar calendar = UsersCalendar();
  halvory::caldav::Http http(SettingsFor(server_.url()));
  const auto reply = http.Send(
      {"PUT",
       calendar.url + "another-client.ics",
       {"Content-Type: text/calendar; charset=utf-8"},
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//another client//EN\r\nBEGIN:VEVENT\r\n"
       "UID:another-client-1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240102T100000Z\r\n"
       "DTEND:20240702T100000Z\r\nSUMMARY:Budget review  \r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       {}});
  ASSERT_EQ(reply.status / 100, 2) << reply.StatusText();
  const std::string export_path = ExportFile("changes", kAcrossTheChanges);
  ASSERT_EQ(Run({CONVERT_DRIVER, export_path}, server_.url()).exit_code, 0);

  const ProcessResult listed = Run({HALVORY_CLI, "items", "--format", "jsonl"}, server_.url());
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(
      listed.out.find("{\"class\":\"HV.MESSAGE.APPOINTMENT\",\"subject\":\"Budget review  \","
                      "\"start\":\"2024-01-02T11:00:00\",\"end\":\"2024-07-02T12:00:00\","
                      "\"start_at\":\"2024-01-02T11:00:00\",\"end_at\":\"2024-07-02T12:00:00\","
                      "\"start_zone\":\"Europe/Berlin\",\"end_zone\":\"Europe/Berlin\","
                      "\"on_calendar\":true}\n"),
      std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("\"subject\":\"Winter note \""), std::string::npos) << listed.out;

  const ProcessResult exported = Run({HALVORY_CLI, "export"}, server_.url());
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  for (const char* line :
       {"\r\nSUMMARY:Budget review  \r\n", "\r\nDTSTART;TZID=Europe/Berlin:20240102T110000\r\n",
        "\r\nDTEND;TZID=Europe/Berlin:20240702T120000\r\n", "\r\nSUMMARY:Winter note \r\n"}) {
    EXPECT_NE(exported.out.find(line), std::string::npos) << line << exported.out;
  }
}

INSTANTIATE_TEST_SUITE_P(RealServers, ZoneTest,
                         ::testing::Values(ZoneCase{ServerKind::kRadicale, ""},
                                           ZoneCase{ServerKind::kXandikos, ""}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(RealServers, ZoneExportTest,
                         ::testing::Values(ZoneCase{ServerKind::kRadicale, "Sample"},
                                           ZoneCase{ServerKind::kRadicale, "Mixed"},
                                           ZoneCase{ServerKind::kRadicale, "AcrossTheChanges"},
                                           ZoneCase{ServerKind::kXandikos, "Sample"},
                                           ZoneCase{ServerKind::kXandikos, "Mixed"},
                                           ZoneCase{ServerKind::kXandikos, "AcrossTheChanges"}),
                         CaseName);

}  // namespace
}  // namespace testing_caldav

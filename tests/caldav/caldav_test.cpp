// The CalDAV store against Debian's Radicale and Xandikos, each started for the test on a
// local port; what the store put is read back by python3-caldav and python3-icalendar.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halvory/caldav/calendar_identity.h"
#include "halvory/caldav/http.h"
#include "halvory/caldav/session.h"
#include "halvory/caldav/settings.h"
#include "halvory/caldav/uploads.h"
#include "halvory/ical/icalendar.h"
#include "tests/support/dav_servers.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_caldav {
namespace {

using halvory::Item;
using halvory::caldav::CaldavError;
using halvory::caldav::Calendar;
using halvory::caldav::Session;
using halvory::caldav::Settings;
using testing_dav::DavServer;
using testing_dav::FaultProxy;
using testing_dav::ServerKind;

Item MakeItem(const char* class_name, const char* subject, const char* start = nullptr,
              const char* body = nullptr) {
  Item item;
  item.class_name = class_name;
  item.subject = subject;
  if (start) item.start = halvory::DateValue{start, "1997-12-31T08:30:00"};
  if (body) item.body = body;
  return item;
}

// An appointment with its end (Cyrus refuses one without: see below).
Item Meeting() {
  Item item = MakeItem(halvory::ical::kAppointmentClass, "Board meeting, room 4; \\n",
                       "12/31/1997 08:30", "Agenda:\r\n1. budget");
  item.end = halvory::DateValue{"12/31/1997 09:15", "1997-12-31T09:15:00"};
  return item;
}

// An appointment, a task and a note, then the appointment again: the same content twice is two
// items, under two UIDs.
std::vector<Item> SampleItems() {
  return {Meeting(), MakeItem(halvory::ical::kTaskClass, "File taxes"),
          MakeItem(halvory::ical::kNoteClass, "Ideas", nullptr, "\xC3\xA9t\xC3\xA9"), Meeting()};
}

class CaldavTest : public ::testing::Test {
 protected:
  // Settings for a user of the server at url, the password in a private netrc.
  Settings For(const std::string& url, const std::string& user, const std::string& password) {
    Settings settings;
    settings.url = url;
    settings.user = user;
    settings.netrc_path = folder_.File("netrc-" + user);
    // The objects these tests expect are the mapping's floating ones.
    settings.time_zone = "floating";
    if (!user.empty()) {
      folder_.Write("netrc-" + user,
                    "machine 127.0.0.1 login " + user + " password " + password + "\n");
      ::chmod(settings.netrc_path.c_str(), 0600);
    }
    return settings;
  }

  // The calendar as python3-caldav reads it.
  std::string ReadBack(const Calendar& calendar, const std::string& user,
                       const std::string& password) {
    const std::string password_file = folder_.Write("password", password);
    auto result = testing_halvory::RunProcess(
        {"/usr/bin/python3", CALDAV_READ, "server", calendar.url, user, password_file},
        std::chrono::seconds(120));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  // What the calendar must hold after the items were put in this order, read the same way.
  std::string Expected(const Calendar& calendar, const std::vector<Item>& items) {
    std::vector<std::string> argv = {"/usr/bin/python3", CALDAV_READ, "file"};
    std::vector<std::string> warnings;
    std::map<std::string, std::size_t> seen;
    for (Item item : items) {
      item.uid =
          halvory::caldav::ItemUid(calendar, item, ++seen[halvory::caldav::ItemContent(item)]);
      item.changed_at = "2026-01-01T00:00:00Z";
      argv.push_back(folder_.Write("expected-" + std::to_string(argv.size()) + ".ics",
                                   halvory::ical::ItemICalendar(item, 1, warnings)));
    }
    auto result = testing_halvory::RunProcess(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  testing_files::TempFolder folder_;
};

struct ServerCase {
  const char* name;
  ServerKind kind;
  const char* user;
  const char* password;
};

class ServersTest : public CaldavTest, public ::testing::WithParamInterface<ServerCase> {};

// Sign-in finds (or makes) the calendar, the items land as export writes them, and the same
// items put again are found there instead of doubled.
TEST_P(ServersTest, PutsReadBackAndFindsThemThereTheSecondTime) {
  DavServer server(GetParam().kind);
  const Settings settings = For(server.url(), GetParam().user, GetParam().password);
  std::vector<std::string> notices;
  auto session =
      Session::SignIn(settings, [&](const std::string& line) { notices.push_back(line); });
  const Calendar calendar = session->calendar();
  if (GetParam().kind == ServerKind::kRadicale) {
    // alice has no calendar yet: one is made, and standard error says so.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "the user had no calendar on " + server.url() +
                              "; made \"Calendar\" at " + server.url() + "alice/calendar/");
    EXPECT_EQ(calendar.name, "Calendar");
  } else {
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(calendar.url, server.url() + (GetParam().kind == ServerKind::kXandikos
                                                ? "user/calendars/calendar/"
                                                : "dav/calendars/user/alice/Default/"));
  }
  const std::vector<Item> items = SampleItems();
  std::vector<std::size_t> confirmed;
  session->OnAnswered([&](const halvory::caldav::PutAnswer& answer) {
    EXPECT_EQ(answer.outcome, halvory::caldav::PutOutcome::kCreated) << answer.why;
    confirmed.push_back(answer.record);
  });
  for (const Item& item : items) session->Put(calendar, item);
  session->Rest();
  EXPECT_EQ(session->counts().created, items.size());
  EXPECT_EQ(confirmed.size(), items.size());
  const std::string expected = Expected(calendar, items);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 4);
  EXPECT_EQ(ReadBack(calendar, GetParam().user, GetParam().password), expected);

  // The calendar's own address signs in to that calendar.
  Settings by_calendar = settings;
  by_calendar.url = calendar.url;
  auto again =
      Session::SignIn(by_calendar, [&](const std::string& line) { notices.push_back(line); });
  EXPECT_EQ(again->calendar().url, calendar.url);
  for (const Item& item : items) again->Put(calendar, item);
  again->Rest();
  EXPECT_EQ(again->counts().created, 0u);
  EXPECT_EQ(again->counts().already_there, items.size());
  EXPECT_EQ(ReadBack(calendar, GetParam().user, GetParam().password), expected);

  std::size_t listed = 0;
  again->List(calendar, [&](const std::string& url, const std::string& ical) {
    EXPECT_TRUE(url.starts_with(calendar.url)) << url;
    EXPECT_NE(ical.find("BEGIN:VCALENDAR"), std::string::npos);
    ++listed;
  });
  EXPECT_EQ(listed, items.size());
}

// More puts than the connections take at once: each is answered, none lost or doubled.
TEST_P(ServersTest, ManyPutsOnTwoConnections) {
  DavServer server(GetParam().kind);
  Settings settings = For(server.url(), GetParam().user, GetParam().password);
  settings.connections = 2;
  auto session = Session::SignIn(settings, [](const std::string&) {});
  constexpr std::size_t kItems = 60;  // more than the 32 two connections keep in flight
  for (std::size_t i = 0; i < kItems; ++i) {
    session->Put(session->calendar(),
                 MakeItem(halvory::ical::kTaskClass, ("Task " + std::to_string(i)).c_str()));
  }
  session->Rest();
  EXPECT_EQ(session->counts().created, kItems);
  std::set<std::string> listed;
  session->List(session->calendar(),
                [&](const std::string& url, const std::string&) { listed.insert(url); });
  EXPECT_EQ(listed.size(), kItems);
}

INSTANTIATE_TEST_SUITE_P(RealServers, ServersTest,
                         ::testing::Values(ServerCase{"Radicale", ServerKind::kRadicale, "alice",
                                                      testing_dav::kAlicePassword},
                                           ServerCase{"Xandikos", ServerKind::kXandikos, "", ""},
                                           ServerCase{"Cyrus", ServerKind::kCyrus, "alice",
                                                      testing_dav::kAlicePassword}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cyrus takes no event with a start and no end (RFC 5545 allows one); its refusal reaches the
// user in its own words, the precondition it names in its XML answer.
TEST_F(CaldavTest, ServersRefusalInItsXmlWords) {
  DavServer server(ServerKind::kCyrus);
  auto session = Session::SignIn(For(server.url(), "alice", testing_dav::kAlicePassword),
                                 [](const std::string&) {});
  try {
    // The refusal may be in before Put returns, which then raises it.
    session->Put(session->calendar(),
                 MakeItem(halvory::ical::kAppointmentClass, "No end", "12/31/1997 08:30"));
    session->Rest();
    FAIL() << "taken";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kPut);
    EXPECT_STREQ(error.what(),
                 "Item 1 \"No end\" was not kept: the server answered 403 Forbidden: "
                 "valid-calendar-data: DTEND must occur after DTSTART");
  }
}

class RadicaleTest : public CaldavTest {
 protected:
  static void SetUpTestSuite() { server_ = new DavServer(ServerKind::kRadicale); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static DavServer* server_;
};
DavServer* RadicaleTest::server_ = nullptr;

TEST_F(RadicaleTest, ProxyCalendarOnlyWhereTheUserMayWrite) {
  auto alice = Session::SignIn(For(server_->url(), "alice", testing_dav::kAlicePassword),
                               [](const std::string&) {});
  const std::optional<Calendar> shared = alice->ProxyCalendar("shared");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->url, server_->url() + "shared/calendar/");
  EXPECT_EQ(shared->name, "Shared");
  const std::vector<Item> items = {MakeItem(halvory::ical::kTaskClass, "Order chairs")};
  alice->Put(*shared, items[0]);
  alice->Rest();
  EXPECT_EQ(ReadBack(*shared, "alice", testing_dav::kAlicePassword), Expected(*shared, items));
  EXPECT_FALSE(alice->ProxyCalendar("nobody"));

  auto bob = Session::SignIn(For(server_->url(), "bob", testing_dav::kBobPassword),
                             [](const std::string&) {});
  EXPECT_FALSE(bob->ProxyCalendar("shared"));
  // Put there all the same, the server's refusal ends the run at that record.
  bob->Put(*shared, MakeItem(halvory::ical::kTaskClass, "Not bob's to add"));
  try {
    bob->Rest();
    FAIL() << "a refused put counted";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kPut);
    EXPECT_EQ(error.record(), 1u);
    EXPECT_STREQ(error.what(),
                 "Item 1 \"Not bob's to add\" was not kept: the server answered 403 Forbidden: "
                 "Access to the requested resource forbidden.");
  }
  EXPECT_EQ(bob->counts().held(), 0u);
}

// A proxy name is one name: what would take the path elsewhere is no principal, so the run
// takes its fallback instead of writing to the user's own calendar or outside the server's.
TEST_F(RadicaleTest, ProxyNamesThatWouldMoveThePathAreNoPrincipal) {
  auto alice = Session::SignIn(For(server_->url(), "alice", testing_dav::kAlicePassword),
                               [](const std::string&) {});
  for (const char* name :
       {"room4/../alice", "../room4", "shared/", "..", ".", "shared\\..", "sha\nred", ""}) {
    EXPECT_FALSE(alice->ProxyCalendar(name)) << name;
  }
  EXPECT_TRUE(alice->ProxyCalendar("shared"));
}

// connect keeps the calendar and the principal it found; a run then signs in with one request,
// and looks again only when they no longer hold.
TEST_F(RadicaleTest, RememberedCalendarSignsInWithOneRequest) {
  Settings settings = For(server_->url(), "alice", testing_dav::kAlicePassword);
  const auto found = Session::SignIn(settings, [](const std::string&) {});
  settings.calendar = found->calendar().url;
  settings.principal = found->principal();
  auto requests = [&] {
    const std::string said = server_->output();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = said.find(" request for ", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  };
  const std::size_t before = requests();
  const auto again = Session::SignIn(settings, [](const std::string&) {});
  EXPECT_EQ(again->calendar().url, found->calendar().url);
  EXPECT_EQ(again->calendar().name, found->calendar().name);
  EXPECT_EQ(requests() - before, 1u);
  // A proxy still finds its principal, by asking the principal once.
  EXPECT_TRUE(again->ProxyCalendar("shared"));

  Settings gone = settings;
  gone.calendar = server_->url() + "alice/no-such-calendar/";
  EXPECT_EQ(Session::SignIn(gone, [](const std::string&) {})->calendar().url,
            found->calendar().url);
  Settings other = settings;
  other.principal = server_->url() + "bob/";
  EXPECT_EQ(Session::SignIn(other, [](const std::string&) {})->calendar().url,
            found->calendar().url);
}

// The netrc holds the password for the host as connect was given it: used with another name
// for the same host, the 401 says so.
TEST_F(RadicaleTest, UnauthorizedNamesTheHostTheCredentialsFileLacks) {
  Settings settings = For(server_->url(), "alice", testing_dav::kAlicePassword);
  settings.url = "http://localhost:" + std::to_string(server_->port()) + "/";
  try {
    (void)Session::SignIn(settings, [](const std::string&) {});
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    EXPECT_EQ(std::string(error.what()),
              "The CalDAV server " + settings.url +
                  " did not sign in the user \"alice\": 401 Unauthorized: Access to the "
                  "requested resource forbidden.; the credentials file " +
                  settings.netrc_path +
                  " holds no password for localhost, the host as this URL names it: connect "
                  "with halvory connect " +
                  settings.url + " --user alice");
  }
}

TEST_F(RadicaleTest, UpperCaseSchemeIsHttp) {
  Settings settings = For(server_->url(), "alice", testing_dav::kAlicePassword);
  settings.url = "HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/";
  EXPECT_FALSE(Session::SignIn(settings, [](const std::string&) {})->calendar().url.empty());
}

TEST_F(CaldavTest, CalendarThatIsNotThereSaysSo) {
  DavServer server(ServerKind::kXandikos);
  const std::string url = server.url() + "user/calendars/nonexistent/";
  try {
    (void)Session::SignIn(For(url, "", ""), [](const std::string&) {});
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    EXPECT_EQ(std::string(error.what()),
              "The CalDAV server " + url + " has nothing at " + url +
                  " (it answered 404): check the address, or give the server's own address to "
                  "find the user's calendar");
  }
}

TEST_F(RadicaleTest, WrongPasswordIsASignInFailureWithTheServersReason) {
  try {
    (void)Session::SignIn(For(server_->url(), "alice", "not-the-password"));
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("The CalDAV server " + server_->url() +
                             " did not sign in the user \"alice\": 401 Unauthorized",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos);
  }
}

TEST_F(RadicaleTest, CalendarWithoutJournalsRefusesTheFirstNote) {
  auto carol = Session::SignIn(For(server_->url(), "carol", testing_dav::kCarolPassword),
                               [](const std::string&) {});
  const Calendar calendar = carol->calendar();
  EXPECT_EQ(calendar.name, "Events");
  carol->Put(calendar, MakeItem(halvory::ical::kTaskClass, "Call back"));
  try {
    carol->Put(calendar, MakeItem(halvory::ical::kNoteClass, "Minutes"));
    FAIL() << "a note went into a calendar without journals";
  } catch (const CaldavError& error) {
    EXPECT_STREQ(error.what(), ("The calendar \"Events\" (" + server_->url() +
                                "carol/events/) does not take VJOURNAL components, which item 2 "
                                "\"Minutes\" needs")
                                   .c_str());
  }
  carol->Rest();
  EXPECT_EQ(carol->counts().created, 1u);
}

TEST_F(RadicaleTest, DifferentObjectUnderTheUidFailsThatRecord) {
  const Settings settings = For(server_->url(), "alice", testing_dav::kAlicePassword);
  auto alice = Session::SignIn(settings, [](const std::string&) {});
  const Calendar calendar = alice->calendar();
  Item item = MakeItem(halvory::ical::kTaskClass, "Only once, unique to this test");
  // Another client already keeps something else where this item goes.
  Item other = item;
  other.subject = "Something else";
  other.uid = halvory::caldav::ItemUid(calendar, item, 1);
  other.changed_at = "2026-01-01T00:00:00Z";
  std::vector<std::string> warnings;
  halvory::caldav::Http http(settings);
  const auto reply = http.Send({"PUT",
                                calendar.url + other.uid.substr(0, 32) + ".ics",
                                {"Content-Type: text/calendar"},
                                halvory::ical::ItemICalendar(other, 1, warnings),
                                {}});
  ASSERT_EQ(reply.status, 201) << reply.StatusText();

  alice->Put(calendar, item);
  try {
    alice->Rest();
    FAIL() << "a different object counted as this item";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kPut);
    EXPECT_EQ(error.record(), 1u);
    EXPECT_STREQ(error.what(),
                 ("Item 1 \"Only once, unique to this test\" was not kept: the calendar "
                  "\"Calendar\" already holds a different object at " +
                  calendar.url + other.uid.substr(0, 32) + ".ics")
                     .c_str());
  }
}

// 503 with Retry-After and a dropped connection are taken again; a server that stays busy
// fails the item in its own words.
TEST_F(RadicaleTest, BusyAndDroppedPutsThroughAFaultyProxy) {
  FaultProxy proxy(server_->port());
  Settings settings = For(proxy.url(), "alice", testing_dav::kAlicePassword);
  auto alice = Session::SignIn(settings, [](const std::string&) {});
  const Calendar calendar = alice->calendar();
  proxy.BusyPuts(2, "0");
  alice->Put(calendar, MakeItem(halvory::ical::kTaskClass, "After two busy answers"));
  alice->Rest();
  proxy.DropPuts(2);
  alice->Put(calendar, MakeItem(halvory::ical::kTaskClass, "After two dropped connections"));
  alice->Rest();
  EXPECT_EQ(alice->counts().created, 2u);
  EXPECT_EQ(proxy.passed_puts(), 2);

  proxy.BusyPuts(1000, "0");
  alice->Put(calendar, MakeItem(halvory::ical::kTaskClass, "Never let in"));
  try {
    alice->Rest();
    FAIL() << "a put the server never took counted";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kPut);
    EXPECT_EQ(error.record(), 3u);
    EXPECT_STREQ(error.what(),
                 "Item 3 \"Never let in\" was not kept: the server was still busy after 6 tries: "
                 "503 Service Unavailable: The server is busy; come back later.");
  }
  EXPECT_EQ(alice->counts().created, 2u);
}

// The bounds of the puts' retries, each row a fault the proxy puts before Radicale: a
// Retry-After is waited for, a connection dropped as often as allowed fails the item, and a
// refusal already in is raised from the next put (not left for a rest that may not come).
struct PutFaultCase {
  const char* name;
  std::function<void(FaultProxy&)> fault;
  // What the first put's item meets: empty when it is kept.
  std::string refusal;
  std::chrono::seconds waited{0};  // at least
  bool raised_by_put = false;      // the refusal comes from a later Put, not from Rest
};

class PutFaults : public RadicaleTest, public ::testing::WithParamInterface<PutFaultCase> {};

TEST_P(PutFaults, BoundsOfTheRetries) {
  FaultProxy proxy(server_->port());
  Settings settings = For(proxy.url(), "alice", testing_dav::kAlicePassword);
  settings.connections = 1;  // a window of 16 puts in flight
  auto alice = Session::SignIn(settings, [](const std::string&) {});
  const Calendar calendar = alice->calendar();
  GetParam().fault(proxy);
  const auto started = std::chrono::steady_clock::now();
  std::optional<CaldavError> raised;
  bool by_put = GetParam().raised_by_put;
  try {
    alice->Put(calendar, MakeItem(halvory::ical::kTaskClass, "Through the fault"));
    // Enough puts to fill the window: the first one's answer is in before the last returns.
    for (int i = 0; i < 16 && by_put; ++i) {
      alice->Put(calendar, MakeItem(halvory::ical::kTaskClass, "After it"));
    }
    by_put = false;
    alice->Rest();
  } catch (const CaldavError& error) {
    raised = error;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, GetParam().waited);
  if (GetParam().refusal.empty()) {
    EXPECT_FALSE(raised) << raised->what();
    EXPECT_EQ(alice->counts().created, 1u);
    return;
  }
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->kind(), CaldavError::Kind::kPut);
  EXPECT_EQ(raised->record(), 1u);
  EXPECT_EQ(std::string(raised->what()).substr(0, GetParam().refusal.size()), GetParam().refusal);
  EXPECT_EQ(by_put, GetParam().raised_by_put);
  try {
    alice->Rest();
  } catch (const CaldavError&) {
    // Raised already: only the rest of the puts is waited for.
  }
}

INSTANTIATE_TEST_SUITE_P(
    Radicale, PutFaults,
    ::testing::Values(
        PutFaultCase{"RetryAfterIsWaitedFor", [](FaultProxy& proxy) { proxy.BusyPuts(1, "3"); }, "",
                     std::chrono::seconds(3)},
        PutFaultCase{
            "DroppedOnceLessThanTheBound",
            [](FaultProxy& proxy) { proxy.DropPuts(halvory::caldav::Uploads::kDropTries - 1); },
            ""},
        PutFaultCase{
            "DroppedAsOftenAsTheBound",
            [](FaultProxy& proxy) { proxy.DropPuts(halvory::caldav::Uploads::kDropTries); },
            "Item 1 \"Through the fault\" was not kept: the connection dropped 4 times ("},
        PutFaultCase{"RefusalRaisedByALaterPut", [](FaultProxy& proxy) { proxy.FailPuts(1); },
                     "Item 1 \"Through the fault\" was not kept: the server answered 500 Internal "
                     "Server Error: Something broke.",
                     std::chrono::seconds(0), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaldavTest, UnreachableServerIsASignInFailure) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing_dav::FreePort()) + "/";
  try {
    (void)Session::SignIn(For(url, "", ""));
    FAIL() << "signed in";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    EXPECT_EQ(std::string(error.what()).rfind("Cannot reach the CalDAV server " + url + ": ", 0),
              0u)
        << error.what();
  }
}

// A certificate the system does not trust is refused, never passed over; with its CA file
// named in the settings it is taken.
TEST_F(CaldavTest, SelfSignedCertificateOnlyWithItsCaFile) {
  DavServer server(ServerKind::kRadicale, true);
  Settings settings = For(server.url(), "alice", testing_dav::kAlicePassword);
  try {
    (void)Session::SignIn(settings);
    FAIL() << "signed in over a certificate no one vouches for";
  } catch (const CaldavError& error) {
    EXPECT_EQ(error.kind(), CaldavError::Kind::kSignIn);
    EXPECT_EQ(std::string(error.what()), "Cannot reach the CalDAV server " + server.url() +
                                             ": SSL certificate problem: self-signed certificate");
  }
  settings.ca_file = server.ca_file();
  auto session = Session::SignIn(settings, [](const std::string&) {});
  session->Put(session->calendar(), MakeItem(halvory::ical::kTaskClass, "Over TLS"));
  session->Rest();
  EXPECT_EQ(session->counts().created, 1u);
}

TEST_F(CaldavTest, CredentialsThatOthersMayReadAreRefused) {
  Settings settings = For("http://127.0.0.1:1/", "alice", "secret");
  ::chmod(settings.netrc_path.c_str(), 0644);
  try {
    halvory::caldav::Http http(settings);
    FAIL() << "a netrc that others may read was used";
  } catch (const CaldavError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The credentials file " + settings.netrc_path +
                  " may be read or changed by others; make it yours alone (chmod 600)");
  }
}

TEST(CaldavUrlTest, PlainHttpOnlyToThisMachineOrAHostNamedForIt) {
  struct Case {
    const char* url;
    const char* plain_http_host;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"https://dav.example.org/", "", nullptr},
      {"http://localhost:5232/", "", nullptr},
      {"http://127.0.0.1/cal/", "", nullptr},
      {"http://dav.example.org/", "dav.example.org", nullptr},
      {"HTTP://localhost:5232/", "", nullptr},
      {"http://dav.example.org/", "",
       "Refusing plain http:// to dav.example.org (the password and the items would go "
       "unencrypted): use https://, or allow that host with halvory connect --plain-http-host "
       "dav.example.org"},
      {"http://localhost.example.org/", "",
       "Refusing plain http:// to localhost.example.org (the password and the items would go "
       "unencrypted): use https://, or allow that host with halvory connect --plain-http-host "
       "localhost.example.org"},
      {"ftp://dav.example.org/", "", "Not an http:// or https:// address: ftp://dav.example.org/"},
      {"https://alice:pw@dav.example.org/", "",
       "The server address must not hold a user or password; the user goes in the settings, "
       "the password in the credentials file /n"},
  };
  for (const Case& c : cases) {
    Settings settings;
    settings.url = c.url;
    settings.plain_http_host = c.plain_http_host;
    settings.netrc_path = "/n";
    try {
      halvory::caldav::CheckUrl(settings);
      EXPECT_EQ(c.error, nullptr) << c.url;
    } catch (const CaldavError& error) {
      EXPECT_STREQ(error.what(), c.error ? c.error : "(allowed)") << c.url;
    }
  }
}

// One calendar however its URL is spelt: the path its UIDs come from, and its identity.
TEST(CalendarIdentityTest, EverySpellingOfOneCalendarIsOne) {
  struct Case {
    const char* url;
    const char* path;
    const char* identity;
  } cases[] = {
      {"http://127.0.0.1:5232/alice/cal/", "/alice/cal/", "http://localhost:5232/alice/cal/"},
      {"http://LocalHost:5232/alice//cal", "/alice/cal/", "http://localhost:5232/alice/cal/"},
      {"http://[::1]:5232/alice/%63al/", "/alice/cal/", "http://localhost:5232/alice/cal/"},
      {"https://Dav.Example.org./alice/my%2fcal/", "/alice/my%2Fcal/",
       "https://dav.example.org:443/alice/my%2Fcal/"},
      {"https://dav.example.org:443/", "/", "https://dav.example.org:443/"},
      {"http://127.0.0.2:5232/alice/cal/", "/alice/cal/", "http://127.0.0.2:5232/alice/cal/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halvory::caldav::CalendarPath(c.url), c.path) << c.url;
    EXPECT_EQ(halvory::caldav::CalendarIdentity(c.url), c.identity) << c.url;
  }
}

// The zone is a setting like the others: written, read back, and a name that is no zone is
// refused with the file and the line.
TEST(SettingsTest, TimeZoneKey) {
  testing_files::TempFolder folder;
  const std::string path = folder.File("store.conf");
  Settings saved;
  saved.url = "https://dav.example.org/";
  saved.time_zone = "Europe/Berlin";
  halvory::caldav::SaveSettings(path, saved);
  EXPECT_EQ(halvory::caldav::LoadSettings(path)->time_zone, "Europe/Berlin");

  // Without a url: the SQLite store, whose export still takes the zone.
  folder.Write("store.conf", "# mine\ntime-zone = floating\n");
  EXPECT_FALSE(halvory::caldav::LoadSettings(path));
  EXPECT_EQ(halvory::caldav::ReadSettings(path).time_zone, "floating");

  folder.Write("store.conf", "url = https://dav.example.org/\ntime-zone = Europe/Berlln\n");
  try {
    static_cast<void>(halvory::caldav::ReadSettings(path));
    ADD_FAILURE() << "a zone that is none was taken";
  } catch (const CaldavError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The settings file " + path +
                  ", line 2: \"Europe/Berlln\" is no time zone of the time zone database; give "
                  "one such as Europe/Berlin or UTC, or floating");
  }
}

}  // namespace
}  // namespace testing_caldav

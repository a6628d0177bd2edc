/*
 * Runs the halvory binary as a child process against the fixture's store and checks its exit
 * codes, standard output and standard error. Success gives 0 with output; a refused change or
 * unusable store gives 1 with "halvory COMMAND: reason"; a bad command line gives 2 with a usage
 * hint. Several tests mix the command with an in-process groupware session, so a grant made by the
 * command decides what the session's proxy call opens. The session's writes reach the command only
 * after the session is brought to rest. The export is parsed back with libical and checked
 * property by property.
 */
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/stat.h>

#include <sstream>

#include "halvory/cli/text_table.h"
#include "server_fixture.h"

namespace testing_halvory {
namespace {

using groupware::Arg;
using groupware::Variant;

class Cli : public ServerTest {
 protected:
  // Takes the arguments by value so the binary's path can be put first as argv[0] without touching
  // the caller's list; a run that timed out fails the test, but its result is still returned.
  static ProcessResult Halvory(std::vector<std::string> args) {
    args.insert(args.begin(), HALVORY_CLI);
    ProcessResult result = RunProcess(args);
    EXPECT_FALSE(result.timed_out) << testing::PrintToString(args);
    return result;
  }
  // Runs a command that must succeed and returns what it printed.
  static std::string Ok(std::vector<std::string> args) {
    // A success must also say nothing on standard error, so a warning alongside a zero exit fails
    // too.
    ProcessResult result = Halvory(args);
    EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(args) << "\n" << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }
  // Whether the store file exists at all; commands that only parse arguments or print help must
  // not create it.
  [[nodiscard]] bool StoreExists() const {
    struct stat info;
    return stat(store_path_.c_str(), &info) == 0;
  }
};

TEST_F(Cli, AccountsAreAddedListedAndRemoved) {
  // The kind is named in the reply and is user unless --resource is given.
  EXPECT_EQ(Ok({"accounts", "add", "alee"}), "Added user account alee.\n");
  EXPECT_EQ(Ok({"accounts", "add", "Room 4", "--resource"}), "Added resource account Room 4.\n");
  // After -- a name starting with a dash is taken as NAME, and the quote, semicolon and percent
  // sign come back verbatim.
  EXPECT_EQ(Ok({"accounts", "add", "--", "-O'Brien; 5%"}), "Added user account -O'Brien; 5%.\n");
  Ok({"grant", "Room 4", "--to", "alee"});
  // The --to=VALUE form is accepted as well as --to VALUE, here with a value that starts with a
  // dash.
  Ok({"grant", "Room 4", "--to=-O'Brien; 5%"});
  // The listing puts alee before Room 4, so rows are not in plain byte order. Grantees share one
  // comma-separated cell, and accounts that never signed in leave the last column empty.
  EXPECT_EQ(Ok({"accounts"}),
            "Name          Kind      Grants proxy access to  Last sign-in\n"
            "-O'Brien; 5%  user\n"
            "alee          user\n"
            "Room 4        resource  -O'Brien; 5%, alee\n");

  // An existing name is refused whatever kind is asked for.
  ProcessResult again = Halvory({"accounts", "add", "alee", "--resource"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "halvory accounts add: An account named alee already exists\n");

  EXPECT_EQ(Ok({"accounts", "remove", "alee"}), "Removed account alee.\n");
  // Removing alee also takes it out of Room 4's grants.
  EXPECT_EQ(Ok({"accounts"}),
            "Name          Kind      Grants proxy access to  Last sign-in\n"
            "-O'Brien; 5%  user\n"
            "Room 4        resource  -O'Brien; 5%\n");
}

TEST_F(Cli, GrantAndRevokeDecideWhatProxyOpens) {
  // The session belongs to tester, the user the grants below name.
  Variant session = SignedIn();
  Ok({"accounts", "add", "Room 4", "--resource"});
  Variant room;
  // Before any grant the session's proxy call fails with this message.
  EXPECT_EQ(ErrorOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &room); }),
            "No proxy access to Room 4");

  EXPECT_EQ(Ok({"grant", "Room 4", "--to", "tester"}),
            "tester may now open Room 4's calendar by proxy.\n");
  Ok({"grant", "Room 4", "--to", "tester"});  // granting twice changes nothing
  groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &room);
  // The grant made by the separate process is seen by the already open session without signing in
  // again.
  EXPECT_TRUE(room.IsObject());

  EXPECT_EQ(Ok({"revoke", "Room 4", "--from", "tester"}),
            "tester may no longer open Room 4's calendar by proxy.\n");
  // Revoking takes effect for the same session without a new sign-in.
  EXPECT_EQ(ErrorOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &room); }),
            "No proxy access to Room 4");
}

TEST_F(Cli, RefusedChangesExitWithTheReason) {
  // tester gets one item so that removing tester is refused with the item count.
  Put(AddItem(Get(SignedIn(), "RootAccount"), kNote), "subject", "kept");
  Ok({"accounts", "add", "alee"});
  Ok({"accounts", "add", "Room 4", "--resource"});
  Ok({"accounts", "add", "Room 5", "--resource"});
  // An unknown NAME is reported first even when the grantee is unknown too; revoke reports an
  // unknown grantee instead of adding it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"grant", "Room 4", "--to", "Room 5"},
       "grant: Room 5 is a resource account; only a user can be given proxy access"},
      {{"grant", "alee", "--to", "alee"}, "grant: alee cannot grant proxy access to itself"},
      {{"grant", "Nobody", "--to", "alee"}, "grant: No account named Nobody"},
      {{"grant", "Nobody", "--to", "newcomer"}, "grant: No account named Nobody"},
      {{"revoke", "Room 4", "--from", "alee"},
       "revoke: Room 4 has not granted proxy access to alee"},
      {{"revoke", "Room 4", "--from", "newcomer"}, "revoke: No account named newcomer"},
      {{"accounts", "remove", "Nobody"}, "accounts remove: No account named Nobody"},
      {{"accounts", "remove", "tester"},
       "accounts remove: Cannot remove tester: its calendar holds 1 item"},
      {{"items", "--account", "Nobody"}, "items: No account named Nobody"},
      {{"export", "--account", "Nobody"}, "export: No account named Nobody"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult result = Halvory(args);
    EXPECT_EQ(result.exit_code, 1);
    // Every refusal is one line, with the program and command name before the reason and nothing
    // on standard output.
    EXPECT_EQ(result.err, "halvory " + reason + "\n");
    EXPECT_EQ(result.out, "");
  }
  // The refused removal left tester's item in place.
  EXPECT_EQ(ItemsOf("tester").size(), 1u);
  // A refused grant to a newcomer makes no account for it either.
  EXPECT_EQ(Ok({"accounts", "--format", "jsonl"}).find("newcomer"), std::string::npos);
}

TEST_F(Cli, BadCommandLinesExitWithUsageAndTouchNoStore) {
  // Each case is two lines on standard error: the complaint, then a pointer to the help of the
  // command being parsed. "help items extra" is reported as one unknown command of two words.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"bogus"}, "halvory: unknown command bogus\nTry 'halvory --help'.\n"},
      {{"items", "--format", "xml"},
       "halvory items: unknown format xml (use table or jsonl)\nTry 'halvory items --help'.\n"},
      {{"items", "--verbose"},
       "halvory items: unknown option --verbose\nTry 'halvory items --help'.\n"},
      {{"items", "--account"},
       "halvory items: option --account needs a value\nTry 'halvory items --help'.\n"},
      {{"items", "--format", "json", "--format", "table"},
       "halvory items: option --format is given twice\nTry 'halvory items --help'.\n"},
      {{"accounts", "add"},
       "halvory accounts add: missing NAME\nTry 'halvory accounts add --help'.\n"},
      {{"accounts", "add", "a", "b"},
       "halvory accounts add: unexpected argument b\nTry 'halvory accounts add --help'.\n"},
      {{"accounts", "add", "a", "--resource=yes"},
       "halvory accounts add: option --resource takes no value\n"
       "Try 'halvory accounts add --help'.\n"},
      {{"accounts", "remove"},
       "halvory accounts remove: missing NAME\nTry 'halvory accounts remove --help'.\n"},
      {{"accounts", "list"},
       "halvory accounts: unexpected argument list\nTry 'halvory accounts --help'.\n"},
      {{"grant", "Room 4"}, "halvory grant: missing --to USER\nTry 'halvory grant --help'.\n"},
      {{"revoke", "Room 4", "--to", "alee"},
       "halvory revoke: unknown option --to\nTry 'halvory revoke --help'.\n"},
      {{"accounts", "--format", "csv"},
       "halvory accounts: unknown format csv (use table or jsonl)\n"
       "Try 'halvory accounts --help'.\n"},
      {{"help", "bogus"}, "halvory help: unknown command bogus\nTry 'halvory --help'.\n"},
      {{"help", "items", "extra"},
       "halvory help: unknown command items extra\nTry 'halvory --help'.\n"},
      {{"export", "--output", ""},
       "halvory export: option --output needs a file name\nTry 'halvory export --help'.\n"},
      {{"export", "--time-zone", "Mars/Olympus"},
       "halvory export: --time-zone: \"Mars/Olympus\" is no time zone of the time zone database; "
       "give one such as Europe/Berlin or UTC, or floating\nTry 'halvory export --help'.\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult result = Halvory(args);
    // Exit status 2 marks a bad command line, kept apart from status 1 for refused changes.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(result.out, "");
  }
  ProcessResult none = Halvory({});
  EXPECT_EQ(none.exit_code, 2);
  // Only the first line is pinned for a call with no arguments at all.
  EXPECT_TRUE(none.err.starts_with("halvory: missing command\n")) << none.err;
  // None of the bad command lines, the empty one included, created a store file.
  EXPECT_FALSE(StoreExists());
}

TEST_F(Cli, EveryCommandHasHelp) {
  // -h after a positional argument still prints help instead of adding an account.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "Usage: halvory COMMAND"},
      {{"-h"}, "Usage: halvory COMMAND"},
      {{"help", "--help"}, "Usage: halvory COMMAND"},
      {{"accounts", "--help"}, "Usage: halvory accounts [--format table|jsonl]\n"},
      {{"accounts", "add", "--help"}, "Usage: halvory accounts add NAME"},
      {{"accounts", "add", "x", "-h"}, "Usage: halvory accounts add NAME"},
      {{"accounts", "remove", "--help"}, "Usage: halvory accounts remove NAME"},
      {{"grant", "--help"}, "Usage: halvory grant NAME --to USER"},
      {{"revoke", "--help"}, "Usage: halvory revoke NAME --from USER"},
      {{"items", "--help"}, "Usage: halvory items [--account NAME] [--format table|jsonl]"},
      {{"export", "--help"}, "Usage: halvory export [--account NAME] [--output FILE]"},
  };
  for (const auto& [args, start] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Help goes to standard output with exit 0, so Ok accepts it.
    EXPECT_TRUE(Ok(args).starts_with(start));
  }
  EXPECT_FALSE(StoreExists());
}

TEST_F(Cli, VersionAndHelpOfACommandAndNoHelpLineWiderThanATerminal) {
  // The version comes from MHC_VERSION, the same macro the export's PRODID carries.
  EXPECT_EQ(Ok({"--version"}), std::string("halvory ") + MHC_VERSION + "\n");
  const std::vector<std::string> commands[] = {
      {},        {"accounts"}, {"accounts", "add"}, {"accounts", "remove"},
      {"grant"}, {"revoke"},   {"items"},           {"export"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(testing::PrintToString(command));
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), command.begin(), command.end());
    // For the top level this is --help alone; for a command, its words followed by --help.
    std::vector<std::string> dashes = command.empty() ? std::vector<std::string>{} : command;
    dashes.push_back("--help");
    std::string text = Ok(help);
    // help COMMAND and COMMAND --help must print the same text.
    EXPECT_EQ(text, Ok(dashes));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Every help line must fit in 80 columns as DisplayWidth measures them.
      EXPECT_LE(halvory::cli::DisplayWidth(line), 80u) << line;
    }
  }
  // The top-level help names the environment variable that sets the busy timeout used by the
  // locked-store test.
  EXPECT_NE(Ok({"--help"}).find("HALVORY_BUSY_TIMEOUT_MS"), std::string::npos);
  EXPECT_FALSE(StoreExists());
}

TEST_F(Cli, AccountsAsJsonLinesAndAGrantToSomeoneWhoNeverSignedIn) {
  Variant session = SignedIn();
  Ok({"accounts", "add", "Room 4", "--resource"});
  // A grant to a user who has no account yet creates one and reports both steps.
  EXPECT_EQ(Ok({"grant", "Room 4", "--to", "newcomer"}),
            "Added user account newcomer.\nnewcomer may now open Room 4's calendar by proxy.\n");
  Ok({"grant", "Room 4", "--to", "tester"});
  std::string json = Ok({"accounts", "--format", "jsonl"});
  // json is accepted as a name for jsonl and gives the same bytes.
  EXPECT_EQ(json, Ok({"accounts", "--format", "json"}));
  std::istringstream lines(json);
  std::string newcomer, room, tester;
  // Lines come in the same order as the table listing, and Room 4's grantees are listed newcomer
  // before tester.
  std::getline(lines, newcomer);
  std::getline(lines, room);
  std::getline(lines, tester);
  // Accounts that never signed in have no last_sign_in key at all, while tester's holds a time
  // that is only checked for its presence.
  EXPECT_EQ(newcomer, R"({"name":"newcomer","kind":"user","grants_proxy_access_to":[]})");
  EXPECT_EQ(
      room,
      R"({"name":"Room 4","kind":"resource","grants_proxy_access_to":["newcomer","tester"]})");
  EXPECT_TRUE(tester.starts_with(
      R"({"name":"tester","kind":"user","grants_proxy_access_to":[],"last_sign_in":")"))
      << tester;
  // Exactly three lines; nothing follows tester's.
  EXPECT_TRUE(lines.get() == EOF);

  // The newcomer's first sign-in finds the account and the access waiting.
  ScopedEnv user("HALVORY_USER", "newcomer");
  Variant room_calendar;
  // A session opened while HALVORY_USER names newcomer can open Room 4 by proxy, so the grant made
  // before the first sign-in holds.
  groupware::CallMethod(SignedIn(), "proxy", {Arg::Text("Room 4")}, &room_calendar);
  EXPECT_TRUE(room_calendar.IsObject());
}

// What the converter would send for three records, and one bare item.
void PostSampleItems(const Variant& account) {
  // Dates are set as text in month/day/year form. The appointment body holds CR LF, a tab, a
  // backslash and a raw SOH to test escaping in every output.
  Variant appointment = ServerTest::AddItem(account, kAppointment);
  ServerTest::Put(appointment, "subject", "Budget \"Q4\" review");
  ServerTest::Put(appointment, "StartDate", "12/31/1997 08:30");
  ServerTest::Put(appointment, "EndDate", "12/31/1997 09:15");
  ServerTest::Put(appointment, "BodyText",
                  "Originator: jsmith\r\nResources: Room 4\r\nPeople: alee, bkim\r\n"
                  "Agenda\ttab \\ back\x01; commas, too");
  // OnCalendar is set as a boolean, not as text; the note never sets it, and the phone item sets
  // nothing.
  groupware::PutProperty(appointment, "OnCalendar", true);

  Variant task = ServerTest::AddItem(account, kTask);
  ServerTest::Put(task, "subject", "Taxes \xE2\x82\xAC 100%");
  ServerTest::Put(task, "StartDate", "1/2/2005 09:00");
  // A task has DueDate where the appointment has EndDate.
  ServerTest::Put(task, "DueDate", "1/2/2005 10:00");
  groupware::PutProperty(task, "OnCalendar", true);

  Variant note = ServerTest::AddItem(account, kNote);
  ServerTest::Put(note, "subject", "Trip");
  ServerTest::Put(note, "StartDate", "3/4/1998 09:00");
  ServerTest::Put(note, "BodyText",
                  "Originator: \r\nResources: \r\nPeople: \r\nTrip\r\nBring passport");

  (void)ServerTest::AddItem(account, "HV.MESSAGE.PHONE");
}

TEST_F(Cli, ItemsAsJsonLinesInTheOrderAdded) {
  PostSampleItems(Get(SignedIn(), "RootAccount"));
  EXPECT_EQ(
      Ok({"items", "--format", "json"}),
      "{\"class\":\"HV.MESSAGE.APPOINTMENT\",\"subject\":\"Budget \\\"Q4\\\" review\","
      "\"start\":\"12/31/1997 08:30\",\"end\":\"12/31/1997 09:15\","
      "\"start_at\":\"1997-12-31T08:30:00\",\"end_at\":\"1997-12-31T09:15:00\","
      "\"body\":\"Originator: jsmith\\r\\nResources: Room 4\\r\\nPeople: alee, bkim\\r\\n"
      "Agenda\\ttab \\\\ back\\u0001; commas, too\",\"on_calendar\":true}\n"
      "{\"class\":\"HV.MESSAGE.TASK\",\"subject\":\"Taxes \xE2\x82\xAC 100%\","
      "\"start\":\"1/2/2005 09:00\",\"due\":\"1/2/2005 10:00\","
      "\"start_at\":\"2005-01-02T09:00:00\",\"due_at\":\"2005-01-02T10:00:00\","
      "\"on_calendar\":true}\n"
      "{\"class\":\"HV.MESSAGE.NOTE\",\"subject\":\"Trip\",\"start\":\"3/4/1998 09:00\","
      "\"start_at\":\"1998-03-04T09:00:00\","
      "\"body\":\"Originator: \\r\\nResources: \\r\\nPeople: \\r\\nTrip\\r\\nBring passport\","
      "\"on_calendar\":false}\n"
      "{\"class\":\"HV.MESSAGE.PHONE\",\"on_calendar\":false}\n");
}

// Dates show as ISO date and time, and body controls as \r, \n, \t and \x01 escapes with the
// backslash doubled. Empty cells are blanks, and a row ends after its last non-empty cell with no
// padding.
TEST_F(Cli, ItemsAsAnAlignedTable) {
  PostSampleItems(Get(SignedIn(), "RootAccount"));
  // Columns align by characters, not bytes (the euro sign is three bytes).
  EXPECT_EQ(
      Ok({"items"}),
      R"(#  Class                   Subject             Start                End                  Due                  On calendar  Body
1  HV.MESSAGE.APPOINTMENT  Budget "Q4" review  1997-12-31 08:30:00  1997-12-31 09:15:00                       yes          Originator: jsmith\r\nResources: Room 4\r\nPeople: alee, bkim\r\nAgenda\ttab \\ back\x01; commas, too
2  HV.MESSAGE.TASK         Taxes € 100%        2005-01-02 09:00:00                       2005-01-02 10:00:00  yes
3  HV.MESSAGE.NOTE         Trip                1998-03-04 09:00:00                                            no           Originator: \r\nResources: \r\nPeople: \r\nTrip\r\nBring passport
4  HV.MESSAGE.PHONE                                                                                           no
)");
}

TEST_F(Cli, AccountDefaultsToTheSignedInUser) {
  Variant session = SignedIn();
  Ok({"accounts", "add", "Room 4", "--resource"});
  Ok({"grant", "Room 4", "--to", "tester"});
  Variant room;
  // The room's item is added through the proxy, so it lands in Room 4's calendar.
  groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &room);
  Put(AddItem(room, kAppointment), "subject", "in the room");
  Put(AddItem(Get(session, "RootAccount"), kNote), "subject", "mine");
  // The command reads the store from another process, so the session is brought to rest before the
  // checks below.
  groupware::BringToRest(session);

  // Without --account only the signed-in user's own calendar is listed, not the room's.
  EXPECT_EQ(Ok({"items", "--format", "json"}),
            "{\"class\":\"HV.MESSAGE.NOTE\",\"subject\":\"mine\",\"on_calendar\":false}\n");
  EXPECT_EQ(
      Ok({"items", "--format=json", "--account", "Room 4"}),
      "{\"class\":\"HV.MESSAGE.APPOINTMENT\",\"subject\":\"in the room\",\"on_calendar\":false}\n");
  // A user taken from HALVORY_USER who has no account is refused, not created.
  ScopedEnv user("HALVORY_USER", "ghost");
  ProcessResult ghost = Halvory({"items"});
  EXPECT_EQ(ghost.exit_code, 1);
  EXPECT_EQ(ghost.err, "halvory items: No account named ghost\n");
}

TEST_F(Cli, AnotherProcessSeesAnItemWholeOnceTheSessionRests) {
  Variant session = SignedIn();
  Variant item = AddItem(Get(session, "RootAccount"), kNote);
  Put(item, "subject", "now");
  // Releases the test's reference to the item before the session is brought to rest.
  item.Clear();
  // Until then the other process sees no item at all, not one without its subject.
  EXPECT_EQ(Ok({"items", "--format", "json"}), "");
  groupware::BringToRest(session);
  EXPECT_EQ(Ok({"items", "--format", "json"}),
            "{\"class\":\"HV.MESSAGE.NOTE\",\"subject\":\"now\",\"on_calendar\":false}\n");
}

struct IcalDeleter {
  // Frees the parsed calendar on every way out of the test, a failed ASSERT included.
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

std::string LocalTime(icaltimetype time) {
  // Room for a four-digit year: 19 characters of date and time, plus four for " UTC", plus the
  // NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s", time.year, time.month,
                time.day, time.hour, time.minute, time.second, icaltime_is_utc(time) ? " UTC" : "");
  return text;
}

std::string TextOf(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  // Only the first property of the kind is read; "(none)" marks a missing one.
  return property ? icalproperty_get_value_as_string(property) : "(none)";
}

std::string TimeOf(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (!property) return "(none)";
  // A floating time carries no zone.
  if (icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) return "(zoned)";
  // So a plain date and time here shows the time was written floating, and a " UTC" suffix shows
  // it was written in UTC.
  return LocalTime(icalvalue_get_datetime(icalproperty_get_value(property)));
}

TEST_F(Cli, ExportIsICalendarThatParsesBack) {
  PostSampleItems(Get(SignedIn(), "RootAccount"));
  std::string text = Ok({"export"});
  std::string file = dir_.File("out.ics");
  // With --output the calendar goes only to the file, which must match what standard output gave.
  EXPECT_EQ(Ok({"export", "--output", file}), "");
  EXPECT_EQ(testing_files::ReadFile(file), text);

  // icalparser_parse_string returns null for text it cannot parse, which the ASSERT below catches.
  std::unique_ptr<icalcomponent, IcalDeleter> calendar(icalparser_parse_string(text.c_str()));
  ASSERT_TRUE(calendar);
  ASSERT_EQ(icalcomponent_isa(calendar.get()), ICAL_VCALENDAR_COMPONENT);
  EXPECT_EQ(TextOf(calendar.get(), ICAL_PRODID_PROPERTY),
            std::string("-//Halvory stand-in server//halvory export ") + MHC_VERSION + "//EN");
  EXPECT_EQ(TextOf(calendar.get(), ICAL_VERSION_PROPERTY), "2.0");

  std::vector<icalcomponent*> parts;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT)) {
    parts.push_back(c);
  }
  // One component per item, the phone item included, in the order the items were added.
  ASSERT_EQ(parts.size(), 4u);
  std::set<std::string> uids;
  for (icalcomponent* part : parts) {
    uids.insert(TextOf(part, ICAL_UID_PROPERTY));
    EXPECT_NE(TimeOf(part, ICAL_DTSTAMP_PROPERTY), "(none)");
    // DTSTAMP is in UTC, while the item times below are floating.
    EXPECT_TRUE(TimeOf(part, ICAL_DTSTAMP_PROPERTY).ends_with(" UTC"));
  }
  EXPECT_EQ(uids.size(), 4u);
  EXPECT_FALSE(uids.contains("(none)"));

  icalcomponent* event = parts[0];
  // An appointment exports as VEVENT, a task as VTODO with DUE and no DTEND, and the note and the
  // phone item as VJOURNAL.
  EXPECT_EQ(icalcomponent_isa(event), ICAL_VEVENT_COMPONENT);
  EXPECT_STREQ(icalcomponent_get_summary(event), "Budget \"Q4\" review");
  // libical reads the item's CR LF as its line break, and SOH as its Control Picture U+2401.
  EXPECT_STREQ(icalcomponent_get_description(event),
               "Originator: jsmith\nResources: Room 4\nPeople: alee, bkim\n"
               "Agenda\ttab \\ back\xE2\x90\x81; commas, too");
  EXPECT_EQ(TimeOf(event, ICAL_DTSTART_PROPERTY), "1997-12-31 08:30:00");
  EXPECT_EQ(TimeOf(event, ICAL_DTEND_PROPERTY), "1997-12-31 09:15:00");

  icalcomponent* todo = parts[1];
  EXPECT_EQ(icalcomponent_isa(todo), ICAL_VTODO_COMPONENT);
  EXPECT_STREQ(icalcomponent_get_summary(todo), "Taxes \xE2\x82\xAC 100%");
  EXPECT_EQ(TimeOf(todo, ICAL_DTSTART_PROPERTY), "2005-01-02 09:00:00");
  EXPECT_EQ(TimeOf(todo, ICAL_DUE_PROPERTY), "2005-01-02 10:00:00");
  EXPECT_EQ(TimeOf(todo, ICAL_DTEND_PROPERTY), "(none)");

  icalcomponent* journal = parts[2];
  EXPECT_EQ(icalcomponent_isa(journal), ICAL_VJOURNAL_COMPONENT);
  EXPECT_STREQ(icalcomponent_get_summary(journal), "Trip");
  EXPECT_STREQ(icalcomponent_get_description(journal),
               "Originator: \nResources: \nPeople: \nTrip\nBring passport");
  EXPECT_EQ(TimeOf(journal, ICAL_DTSTART_PROPERTY), "1998-03-04 09:00:00");

  EXPECT_EQ(icalcomponent_isa(parts[3]), ICAL_VJOURNAL_COMPONENT);
  // The phone item had no StartDate, so its journal has no DTSTART.
  EXPECT_EQ(TimeOf(parts[3], ICAL_DTSTART_PROPERTY), "(none)");
}

TEST_F(Cli, UnusableStoresExitWithTheStoreAndTheReason) {
  // A command that reads does not create a missing store; the message names the path and the
  // reason.
  ProcessResult missing = Halvory({"items"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "halvory items: Cannot open the store " + store_path_ + ": there is no such file\n");

  // HALVORY_STORE points at the test folder itself.
  ScopedEnv folder("HALVORY_STORE", dir_.path());
  ProcessResult directory = Halvory({"accounts"});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "halvory accounts: Cannot open the store " + dir_.path() +
                               ": it is a folder, not a store file\n");
}

TEST_F(Cli, ALockedStoreFailsWhenTheBusyTimeoutRunsOut) {
  Ok({"accounts", "add", "alee"});
  // A one-second busy timeout keeps the test short and fixes the duration named in the message.
  ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  RawDb holder(store_path_);
  // With EXCLUSIVE locking mode and an open BEGIN EXCLUSIVE transaction holding a pending insert,
  // the holder keeps the store locked until it is destroyed at the end of the test, shutting out
  // readers as well as writers.
  holder.Run("PRAGMA locking_mode = EXCLUSIVE");
  holder.Run("BEGIN EXCLUSIVE");
  holder.Run("INSERT INTO account (name, kind) VALUES ('holder', 'user')");
  for (std::vector<std::string> args : {std::vector<std::string>{"accounts"},
                                        std::vector<std::string>{"accounts", "add", "bkim"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult result = Halvory(args);
    EXPECT_EQ(result.exit_code, 1);
    // The prefix names the command as typed: "halvory accounts" for the listing and "halvory
    // accounts add" for the add.
    EXPECT_EQ(result.err, "halvory " + args[0] + (args.size() > 1 ? " " + args[1] : "") +
                              ": Cannot open the store " + store_path_ +
                              ": another program kept it locked for 1 second\n");
  }
}

}  // namespace
}  // namespace testing_halvory

/*
 * Runs the migration command against a temporary store and checks what it says, what it exits
 * with, what the store holds afterwards and what its JSON-lines report records. Each test gets its
 * own folder, store and journal folder from the fixture, and most start the program as a child
 * process through Migrate. ReportOf splits a report into objects, and Outcomes reduces them to
 * "line:outcome" strings. One test instead runs the window's path and the command's path
 * in-process, each under its own RecordingServer, and compares their call logs. Journal state
 * carries over between runs in the same test, so the order of the runs matters.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "migrate/migration.h"
#include "tests/fake/recording_server.h"
#include "tests/migrate/migrate_fixture.h"
#include "tests/support/box_texts.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_migrate::Record;

// No members of its own: each test gets a fresh folder, a fresh store and XDG_STATE_HOME pointed
// at "state" under that folder, so journals never leak between tests.
class MigrateCommand : public testing_migrate::MigrateTest {};

// Outcome and line of every record object of a report, "line:outcome".
std::vector<std::string> Outcomes(const std::vector<nlohmann::json>& report) {
  std::vector<std::string> outcomes;
  for (const nlohmann::json& object : report) {
    // Only record objects have an "outcome". The summary ({"posted", "skipped", "failed",
    // "seconds"}) has none and is dropped, so the result lists records in report order, e.g.
    // {"line":4,"outcome":"failed"} gives "4:failed".
    if (object.contains("outcome")) {
      outcomes.push_back(std::to_string(object["line"].get<int>()) + ":" +
                         object["outcome"].get<std::string>());
    }
  }
  return outcomes;
}

// No fixture here: the window's conversion and migrate::Migrate run in this process against a
// RecordingServer. Their whole call logs must match, and the log must hold the expected call
// sequence as one contiguous piece.
TEST(MigrateCalls, ThePlainRunMakesTheWindowsCallsForTheSameExport) {
  ASSERT_TRUE(groupware::Initialize());
  testing_files::TempFolder dir;
  testing_halvory::ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
  const std::string export_path = dir.File("mixed.txt");
  std::filesystem::copy_file(std::string(MHC_FIXTURES) + "/mixed.txt", export_path);
  std::string window_log;
  std::string command_log;
  {
    testing_fake::RecordingServer server;
    // The state sits in an optional so that reset() can destroy it while this block's server is
    // still alive; the releases its destructor makes land in window_log.
    std::optional<conversion::ProgramState> state(std::in_place);
    testing_conversion::FakeUi ui;
    ui.file_box = export_path;
    conversion::ConvertFile(*state, ui);
    state.reset();  // the window's shut-down: its releases end the log
    window_log = server.LogText();
  }
  {
    testing_fake::RecordingServer server;
    migrate::Options options;
    options.export_path = export_path;
    options.quiet = true;
    EXPECT_EQ(migrate::Migrate(options, {}), 0);
    command_log = server.LogText();
  }
  // Runs only after both servers have gone out of scope, so neither log can include calls made
  // during teardown.
  groupware::Uninitialize();
  EXPECT_EQ(command_log, window_log);
  EXPECT_THAT(window_log,
              HasSubstr(testing_files::ReadFile(std::string(MHC_FIXTURES) + "/mixed.calls")));
}

TEST_F(MigrateCommand, ThePlainRunFillsTheStoreAsTheWindowDoesAndSaysWhatTheBoxWouldSay) {
  // The sample yields 36 items. On stdout the command prints the same sentence as the window's
  // completion box, and stderr stays empty because the child's output is a pipe, not a terminal.
  const std::string sample = CopyIn(std::string(MHC_SAMPLES) + "/calendar.txt");
  const auto run = Migrate({sample});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Conversion completed. 36 items converted.\n");
  EXPECT_EQ(run.err, "") << "no progress on a pipe";
  const auto items = Cli({"items", "--format", "json"});
  EXPECT_EQ(items.out,
            testing_files::ReadFile(std::string(MHC_FIXTURES) + "/calendar.items.jsonl"));
  // A real run leaves the intermediate file beside the export; the dry-run test below checks that
  // no such file appears.
  EXPECT_TRUE(std::filesystem::exists(dir_.File(conversion::kFoldedFileName)));
}

TEST_F(MigrateCommand, TheProxyFallbackGoesOnWithTheOwnCalendarAndSaysSo) {
  const std::string mixed = CopyIn(std::string(MHC_FIXTURES) + "/mixed.txt");
  // "Nobody" cannot be proxied to. The run warns on stderr, still exits 0, and posts all five
  // items to the user's own calendar, which is what Items() reads by default.
  const auto run = Migrate({mixed, "Nobody"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "morvane-migrate: Unable to proxy to Nobody, using root account instead.\n");
  EXPECT_EQ(run.out, "Conversion completed. 5 items converted.\n");
  EXPECT_EQ(Items().size(), 5u);
}

TEST_F(MigrateCommand, ADryRunChecksEveryRecordAndWritesNothingButTheReport) {
  const std::string mixed = CopyIn(std::string(MHC_FIXTURES) + "/mixed.txt");
  const std::string report = dir_.File("report.jsonl");
  const auto run = Migrate({"--dry-run", "--report", report, mixed});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Dry run completed. 5 items would be converted.\n");
  // FilesWritten lists file names anywhere under the test folder, sorted. Only the export and the
  // report may be there: no state folder, no store and no intermediate file.
  EXPECT_THAT(FilesWritten(), ElementsAre("mixed.txt", "report.jsonl"))
      << "no intermediate file, no store, no journal";
  const auto objects = ReportOf(report);
  EXPECT_THAT(Outcomes(objects), ElementsAre("1:would-post", "2:would-post", "6:would-post",
                                             "7:would-post", "8:skipped-short", "9:would-post"));
  EXPECT_EQ(objects[0]["date"], "12/31/1997") << "after the century rule";
  // The summary is compared as a whole object, but "seconds" is copied from the actual report,
  // because elapsed time differs on every run.
  EXPECT_EQ(
      objects.back(),
      nlohmann::json(
          {{"posted", 5}, {"skipped", 1}, {"failed", 0}, {"seconds", objects.back()["seconds"]}}));
}

TEST_F(MigrateCommand, ReportedLinesCountTheExportsOwnLineEnds) {
  // Each case's bytes and the line numbers its two reported objects must carry. Line numbers
  // advance at every line end in the export's bytes, including those inside a quoted note.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> outcomes;
  } cases[] = {
      {"crlf_in_a_note",
       Record('N', "3/4/99", "a\r\nb\r\nc") + Record('T', "3/4/99", "d"),
       {"1:would-post", "4:would-post"}},
      {"lone_lf_and_cr",
       Record('N', "3/4/99", "a\nb\rc\n\rd") + Record('T', "3/4/99", "e"),
       {"1:would-post", "6:would-post"}},
      // The byte of the marker itself, a Windows-1252 letter, is no line break of the export.
      {"marker_byte_in_the_export",
       Record('N', "3/4/99", "\xDEor \xFEing") + Record('N', "3/4/99", "x"),
       {"1:would-post", "2:would-post"}},
      {"empty_and_short_lines",
       "\r\nshort\n" + Record('N', "3/4/99", "x"),
       {"2:skipped-short", "3:would-post"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string export_path = Write("cal.txt", c.bytes);
    const std::string report = dir_.File("report.jsonl");
    EXPECT_EQ(Migrate({"--dry-run", "--report", report, export_path}).exit_code, 0);
    EXPECT_EQ(Outcomes(ReportOf(report)), c.outcomes);
  }
}

// A refusal of the server adds how many items of the run the store holds, which a dry run, that
// reaches no server, cannot say.
std::string WithoutStoreCount(const std::string& reason) {
  // Cuts the reason at "; the store holds " and restores the full stop. Example: "Not a valid
  // date: 2/30/1999 08:00; the store holds 1 item of this run." becomes "Not a valid date:
  // 2/30/1999 08:00.". A reason without that phrase, including "", is returned unchanged.
  const std::size_t count = reason.find("; the store holds ");
  return count == std::string::npos ? reason : reason.substr(0, count) + ".";
}

// A bad year, an unknown kind and a date the server refuses, between good records; the first
// record's note takes three lines of the export.
std::string ExportWithThreeBadRecords() {
  return Record('A', "3/4/99", "Good one\r\nsecond line\r\nthird line") +
         Record('A', "3/4/9x", "Bad year") + Record('Q', "3/4/99", "Unknown kind") +
         Record('A', "2/30/1999", "Impossible date") + Record('T', "3/5/99", "Good two");
}

TEST_F(MigrateCommand, KeepGoingPostsTheOthersAndReportsEachFailureWithItsLineAndTheWindowsText) {
  const std::string export_path = Write("bad.txt", ExportWithThreeBadRecords());
  const std::string dry_report = dir_.File("dry.jsonl");
  const auto dry = Migrate({"--dry-run", "--keep-going", "--report", dry_report, export_path});
  // With failures, even a dry run exits 1, and it still creates no store file.
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(store_path_));

  const std::string report = dir_.File("report.jsonl");
  const auto run = Migrate({"--keep-going", "--report", report, export_path});
  // --keep-going posts past the failures, but the exit code still reports them.
  EXPECT_EQ(run.exit_code, 1);
  // The refused date left no item, not even an empty one: the store holds the good two only.
  EXPECT_THAT(Subjects(), ElementsAre("Good one", "Good two"));
  EXPECT_EQ(run.out, "Conversion completed. 2 items converted.\n");

  const auto objects = ReportOf(report);
  EXPECT_THAT(Outcomes(objects),
              ElementsAre("1:posted", "4:failed", "5:failed", "6:failed", "7:posted"));
  EXPECT_EQ(objects[1]["reason"], "'9x' is not a valid integer value.");
  EXPECT_EQ(objects[3]["reason"],
            "Not a valid date: 2/30/1999 08:00; the store holds 1 item of this run.");
  EXPECT_EQ(objects[3]["subject"], "Impossible date");
  EXPECT_EQ(objects.back()["failed"], 3);
  // The dry run found the same failures for the same reasons, before anything was posted.
  const auto dry_objects = ReportOf(dry_report);
  // The loop stops one short of the end, leaving out the summaries, whose "seconds" values differ.
  // value("reason", "") turns records with no reason into "", so posted and would-post objects
  // compare equal too.
  ASSERT_EQ(dry_objects.size(), objects.size());
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    SCOPED_TRACE(objects[i].dump());
    EXPECT_EQ(dry_objects[i]["line"], objects[i]["line"]);
    EXPECT_EQ(dry_objects[i].value("reason", ""),
              WithoutStoreCount(objects[i].value("reason", "")));
  }
  // Each failure also goes to stderr, prefixed with its export line.
  for (const std::string line : {"line 4: ", "line 5: ", "line 6: "}) {
    EXPECT_THAT(run.err, HasSubstr(line));
  }
}

TEST_F(MigrateCommand, ARunStoppedByABadRecordIsFinishedOnceTheExportIsMended) {
  const std::string good = Record('A', "3/4/99", "One") + Record('N', "3/4/99", "Two");
  const std::string rest = Record('T', "3/4/99", "Four") + Record('A', "3/4/99", "Five");
  const std::string export_path = Write("cal.txt", good + Record('A', "3/4/9x", "Three") + rest);
  const auto stopped = Migrate({export_path});
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.err, "morvane-migrate: '9x' is not a valid integer value.\n")
      << "the standard error box";
  EXPECT_THAT(Subjects(), ElementsAre("One", "Two"));

  Write("cal.txt", good + Record('A', "3/4/99", "Three") + rest);
  const std::string report = dir_.File("report.jsonl");
  const auto finished = Migrate({"--report", report, export_path});
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_THAT(Subjects(), ElementsAre("One", "Two", "Three", "Four", "Five"));
  EXPECT_THAT(Outcomes(ReportOf(report)),
              ElementsAre("1:skipped-done", "2:skipped-done", "3:posted", "4:posted", "5:posted"));

  // Another target is another journal; --again posts what the journal holds.
  const auto again = Migrate({"--again", export_path});
  EXPECT_EQ(again.exit_code, 0);
  // Five already stored plus the five that --again posts again.
  EXPECT_EQ(Subjects().size(), 10u);
}

TEST_F(MigrateCommand, TheSameLineTwiceIsTwoRecords) {
  const std::string twice = Record('N', "3/4/99", "Same") + Record('N', "3/4/99", "Same");
  const std::string export_path = Write("cal.txt", twice);
  // The first run stores two "Same" items. The second sees three identical lines, skips the first
  // two and posts only the third, so equal content does not merge records.
  EXPECT_EQ(Migrate({export_path}).exit_code, 0);
  Write("cal.txt", twice + Record('N', "3/4/99", "Same"));
  EXPECT_EQ(Migrate({export_path}).exit_code, 0);
  EXPECT_THAT(Subjects(), ElementsAre("Same", "Same", "Same"));
}

TEST_F(MigrateCommand, APlanRunsEveryRowAndAMissingExportFailsOnlyItsOwn) {
  // The resource's name contains quotes and a comma, to exercise CSV quoting, and the grant lets
  // kUser post into it.
  ASSERT_EQ(Cli({"accounts", "add", kUser}).exit_code, 0);
  ASSERT_EQ(Cli({"accounts", "add", "Room \"4\", east", "--resource"}).exit_code, 0);
  ASSERT_EQ(Cli({"grant", "Room \"4\", east", "--to", kUser}).exit_code, 0);
  const std::string first = Write("a, \"first\".txt", Record('A', "3/4/99", "First"));
  std::filesystem::create_directory(dir_.File("plans"));
  const std::string second = Write("plans/second.txt", Record('T', "3/4/99", "Second"));
  // A byte order mark before the header; the second export named from the plan's folder.
  const std::string plan =
      Write("plans/plan.csv",
            "\xEF\xBB\xBF"
            "export,proxy\r\n"
            "\"" +
                dir_.File("a, \"\"first\"\".txt") + "\",\r\n" + dir_.File("missing.txt") +
                ",\r\n"
                "second.txt,\"Room \"\"4\"\", east\"\r\n");
  const std::string report = dir_.File("report.jsonl");
  const auto run = Migrate({"--plan", plan, "--report", report});
  // Exits 1 because one row failed, though the other rows still ran.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(Subjects(), ElementsAre("First"));
  EXPECT_THAT(Subjects("Room \"4\", east"), ElementsAre("Second"));
  EXPECT_EQ(run.err, "morvane-migrate: " + dir_.File("missing.txt") + ": " +
                         testing_texts::kUnableToOpenFile + " (No such file or directory)\n");
  EXPECT_THAT(run.out,
              HasSubstr(dir_.File("missing.txt") + ": FAILED, 0 posted, 0 skipped, 1 failed"));
  const auto objects = ReportOf(report);
  // The objects are: the first export's record, the failed row (no line, just export, outcome and
  // reason), the second export's record, and the summary.
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0]["export"], first);
  EXPECT_EQ(objects[1], nlohmann::json({{"export", dir_.File("missing.txt")},
                                        {"outcome", "failed"},
                                        {"reason", testing_texts::kUnableToOpenFile}}));
  EXPECT_EQ(objects[2]["export"], second);
  EXPECT_EQ(objects[3]["posted"], 2);
  EXPECT_EQ(objects[3]["failed"], 1) << "the row that could not start";

  // --again keeps the journal from counting row 3 as done, so the dry run reports it as one that
  // would post.
  const auto dry = Migrate({"--dry-run", "--again", "--plan", plan});
  EXPECT_THAT(dry.out, HasSubstr(second + " -> Room \"4\", east: done, 1 would post, 0 skipped"));
}

TEST_F(MigrateCommand, UsageErrorsExitWithTwoAndHelpNamesTheJournalFolder) {
  const std::string export_path = Write("export.txt", Record('N', "3/4/99", "x"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "morvane-migrate: give either EXPORT or --plan"},
      {{"--bogus", "x"}, "morvane-migrate: The following argument was not expected: --bogus"},
      {{"a", "b", "c"}, "morvane-migrate: The following argument was not expected: c"},
      {{"--plan", "p.csv", export_path}, "morvane-migrate: give either EXPORT or --plan"},
      {{"--plan", "p.csv", "Room 4"}, "morvane-migrate: a plan names its proxies in its rows"},
  };
  for (const auto& c : cases) {
    const auto run = Migrate(c.args);
    // Every usage error exits 2 and ends with the pointer to --help.
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err + " (morvane-migrate --help says more)\n");
  }
  // A plan row with no export is not a usage error: it exits 1 and names row 3, counting the
  // header as row 1. Items() stays empty although row 2 names a usable export, so the plan is
  // rejected before any row runs.
  const std::string plan = Write("plan.csv", "export,proxy\r\nexport.txt,\r\n,\r\n");
  const auto empty_row = Migrate({"--plan", plan});
  EXPECT_EQ(empty_row.exit_code, 1);
  EXPECT_EQ(empty_row.err, "morvane-migrate: The plan " + plan + " names no export in row 3\n");
  EXPECT_TRUE(Items().empty());
}

// The window's box says no more than "Unable to open file."; the command's line says which file
// and why, and its report keeps the box's text.
TEST_F(MigrateCommand, AnExportThatCannotBeOpenedIsNamedWithTheSystemsReason) {
  // The FIFO gives the third kind of unopenable export, next to a missing path and a directory.
  ASSERT_EQ(::mkfifo(dir_.File("fifo.txt").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir_.File("nonexist.txt"), "No such file or directory"},
      {dir_.path(), "Is a directory"},
      {dir_.File("fifo.txt"), "Not a regular file but a named pipe, a device or a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto run = Migrate({"--report", dir_.File("report.jsonl"), c.path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, std::string("morvane-migrate: ") + testing_texts::kUnableToOpenFile + " (" +
                           c.path + ": " + c.why + ")\n");
    // The report keeps only the box's text, without the path or the system's reason.
    EXPECT_EQ(ReportOf(dir_.File("report.jsonl")).front()["reason"],
              testing_texts::kUnableToOpenFile);
  }
}

// One synopsis, the placeholders named for what they hold, 80 columns, every option listed,
// and a help or version that cannot be written is a failure.
TEST_F(MigrateCommand, HelpFitsEightyColumnsAndAFailedWriteIsNoSuccess) {
  const auto help = Migrate({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_THAT(help.out, HasSubstr(dir_.File("state") + "/morvane-migrate"));
  EXPECT_THAT(help.out, testing::StartsWith("Usage: morvane-migrate [OPTIONS] "));
  std::istringstream lines(help.out);
  int synopses = 0;
  // Only the line that contains the state folder may be longer than 80 columns, because that
  // path's length depends on the temporary folder. No placeholder may be the generic TEXT.
  for (std::string line; std::getline(lines, line);) {
    synopses += line.find("morvane-migrate [OPTIONS]") != std::string::npos;
    // The journal's folder is one word, whatever its length.
    if (line.find(dir_.File("state")) == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(line.find(" TEXT"), std::string::npos) << line;
  }
  EXPECT_EQ(synopses, 1);
  // Each option must start a line indented by two spaces.
  for (const char* option : {"--plan PLAN.csv", "--report FILE", "--dry-run", "-q,--quiet"}) {
    EXPECT_THAT(help.out, HasSubstr("\n  " + std::string(option) + " "));
  }
  for (const char* asked : {"--help", "--version"}) {
    SCOPED_TRACE(asked);
    // bash execs the program with stdout sent to /dev/full, so writing the help or version text
    // fails with "No space left on device". That must turn into exit 1 and a message on stderr.
    const auto full = testing_halvory::RunProcess(
        {"/bin/bash", "-c", "exec \"$0\" \"$1\" >/dev/full", MIGRATE_PROGRAM, asked});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err,
              "morvane-migrate: Cannot write to standard output: No space left on device\n");
  }
}

// The command's version is the project's, as the window's caption and halvory's are.
TEST_F(MigrateCommand, VersionIsTheProjectsVersion) {
  const auto run = Migrate({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  // MHC_VERSION is a string literal, joined to the neighbouring literals at compile time.
  EXPECT_EQ(run.out, "morvane-migrate " MHC_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace

// The target is the record of what arrived: a journal the store does not bear out (a copy, a
// restore, a lost group) is settled by reading the store, runs into one target take turns, and
// each line says what the store answered.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/migrate/migrate_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_migrate::Record;

class TargetTest : public testing_migrate::MigrateTest {
 protected:
  std::string WriteExport(int records, const std::string& name = "export.txt", int from = 1) {
    std::string bytes;
    for (int i = from; i < from + records; ++i) {
      bytes += Record("ANT"[i % 3], "3/4/99", "Record " + std::to_string(i));
    }
    return Write(name, bytes);
  }

  // How often each subject is in the store.
  std::map<std::string, int> Stored() {
    std::map<std::string, int> stored;
    for (const std::string& subject : Subjects()) ++stored[subject];
    return stored;
  }

  // Each of records subjects "Record 1" ... once, and nothing else.
  void ExpectEachOnce(int records) {
    const std::map<std::string, int> stored = Stored();
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(records));
    int not_once = 0;
    for (const auto& [subject, count] : stored) not_once += count != 1;
    EXPECT_EQ(not_once, 0);
  }

  std::string Journal() {
    for (const auto& entry : fs::directory_iterator(dir_.File("state/morvane-migrate"))) {
      if (entry.path().string().find(".damaged-") == std::string::npos) return entry.path();
    }
    return {};
  }
};

// A store copied or restored carries its identity, and with it the journal's shortcut: the
// store's own counts show it never saw those runs, and the run posts what it lacks.
TEST_F(TargetTest, ACopiedOrRestoredStoreGetsEveryRecordItLacks) {
  constexpr int kRecords = 500;
  const std::string export_path = WriteExport(kRecords);
  // A store with an identity, as any store the command has used.
  ASSERT_EQ(Migrate({"-q", WriteExport(1, "seed.txt", 9000)}).exit_code, 0);
  const std::string store = store_path_;
  const std::string copy = dir_.File("copy.db");
  fs::copy_file(store, copy);
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);

  struct Case {
    const char* name;
    std::function<void()> make;
    const char* said;
  };
  for (const Case& c : {
           Case{"a copy made before",
                [&] { fs::copy_file(copy, store, fs::copy_options::overwrite_existing); },
                "morvane-migrate: the store holds 0 of the 500 records the journal names; "
                "posting the rest\n"},
           Case{"a backup restored after more was posted",
                [&] {
                  fs::copy_file(store, copy, fs::copy_options::overwrite_existing);
                  ASSERT_EQ(Migrate({"-q", WriteExport(300, "more.txt", 501)}).exit_code, 0);
                  fs::copy_file(copy, store, fs::copy_options::overwrite_existing);
                },
                ""},
       }) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(store + suffix);
    c.make();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(store + suffix);
    const std::string report = dir_.File("report.jsonl");
    const auto run = Migrate({"-q", "--report", report, export_path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    if (*c.said) {
      EXPECT_EQ(run.err, c.said);
    }
    std::map<std::string, int> stored = Stored();
    stored.erase("Record 9000");
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](auto& s) { return s.second != 1; }),
              0);
    // The next run finds them all there, whichever way it learns it.
    const auto again = Migrate({"-q", "--report", report, export_path});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(ReportOf(report).back()["posted"], 0);
  }
  const auto more = Migrate({"-q", dir_.File("more.txt")});
  ASSERT_EQ(more.exit_code, 0) << more.err;
  EXPECT_THAT(more.err, HasSubstr("the store holds 0 of the 300 records the journal names"))
      << "the restore took the run after the backup";
  EXPECT_EQ(Items().size(), 1u + kRecords + 300u);
}

// Converted earlier without the command's journal (by the window, or with another journal):
// a first run posts only what the calendar lacks, and --again still posts everything.
TEST_F(TargetTest, AFirstRunIntoACalendarThatHoldsPartOfTheExportPostsTheRest) {
  Convert(WriteExport(40, "first-part.txt"));
  ASSERT_EQ(Items().size(), 40u);
  const std::string export_path = WriteExport(100);
  const std::string report = dir_.File("report.jsonl");
  const auto run = Migrate({"-q", "--report", report, export_path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "morvane-migrate: the store holds 40 of the 100 records of this export; posting the "
            "rest\n");
  ExpectEachOnce(100);
  const std::vector<nlohmann::json> lines = ReportOf(report);
  EXPECT_EQ(lines[0]["outcome"], "skipped-done");
  EXPECT_EQ(lines[0]["reason"], "already in the store");
  EXPECT_EQ(lines[40]["outcome"], "posted");

  const auto again = Migrate({"-q", "--again", export_path});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Items().size(), 200u);
}

// A record that repeats another is a record of its own, whatever an earlier run posted.
TEST_F(TargetTest, IdenticalRecordsAreEachPostedWhenPartOfTheExportIsThere) {
  const std::string one = Record('A', "3/4/99", "Same");
  Convert(Write("first.txt", one));
  const std::string export_path =
      Write("export.txt", one + one + Record('N', "3/4/99", "Other") + one);
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);
  EXPECT_EQ(Stored(), (std::map<std::string, int>{{"Same", 3}, {"Other", 1}}));
}

// The store's answer at each group's commit decides each line: a group lost to a full file
// system is failed, with the store's reason, and the next run posts it.
class LostGroups : public TargetTest, public testing::WithParamInterface<bool> {};

TEST_P(LostGroups, ARecordIsPostedOnlyWhenItsGroupWasKept) {
  const bool keep_going = GetParam();
  constexpr int kRecords = 4000;
  const std::string export_path = WriteExport(kRecords);
  // A file may grow to 1.5 MB: room for the folded export and the journal, not for every
  // item's page in the store's write-ahead log. The report goes to a pipe, which the limit does
  // not bound, as its failed lines name the store's path, however long.
  std::vector<std::string> limited = {
      "/bin/sh",  "-c", "ulimit -f 1536; trap '' XFSZ; exec \"$@\"", "sh", MIGRATE_PROGRAM, "-q",
      "--report", "-"};
  if (keep_going) limited.push_back("--keep-going");
  limited.push_back(export_path);
  const auto full = testing_halvory::RunProcess(limited, std::chrono::seconds(120));
  EXPECT_EQ(full.exit_code, 1) << full.err;
  std::vector<nlohmann::json> lines;
  std::istringstream out(full.out);
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("{")) lines.push_back(nlohmann::json::parse(line));
  }
  ASSERT_FALSE(lines.empty()) << full.err;
  const std::size_t held = Items().size();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, static_cast<std::size_t>(kRecords)) << "the file system never filled";
  EXPECT_EQ(lines.back()["posted"], held) << "posted: what the store kept, no more";
  std::size_t not_posted = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i]["outcome"] == "failed") {
      EXPECT_THAT(lines[i]["reason"].get<std::string>(), HasSubstr(store_path_)) << i;
    }
    not_posted += lines[i]["outcome"] == "posted" ? 0 : 1;
  }
  EXPECT_GT(not_posted, 0u);

  const auto next = Migrate({"-q", export_path});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_THAT(next.err, HasSubstr("records the journal names; posting the rest"));
  ExpectEachOnce(kRecords);
}

INSTANTIATE_TEST_SUITE_P(Runs, LostGroups, testing::Bool(),
                         [](const auto& info) { return info.param ? "KeepGoing" : "Stopping"; });

// Going on after a group lost in the middle of a run, when the file system has room again: the
// later groups are kept, the run's last line counts what the store kept, not what was handed
// over, whether it completes or fails (the intermediate file cut short under it), and the next
// run posts exactly the records this one did not.
class LostMidRun : public TargetTest, public testing::WithParamInterface<bool> {};

TEST_P(LostMidRun, TheLastLineCountsWhatTheStoreKeptAndTheNextRunPostsTheRest) {
  const bool cut = GetParam();
  constexpr int kRecords = 15000;
  const std::string export_path = WriteExport(kRecords);
  const std::string folded = dir_.File("hvcnvt.cvt");
  // Files may grow to 1 MB: room for the folded export and the journal, not for the store's
  // write-ahead log of every item. The report and standard error share one pipe, which the
  // limit does not bound.
  testing_e2e::Child run({"/bin/sh", "-c", "ulimit -S -f 2048; trap '' XFSZ; exec \"$@\" 2>&1",
                          "sh", MIGRATE_PROGRAM, "-q", "--report", "-", "--keep-going",
                          export_path});
  std::vector<std::string> said;
  const auto read_line = [&]() {
    std::optional<std::string> line = run.ReadLine();
    if (line) said.push_back(*line);
    return line.has_value();
  };
  while (read_line() && !said.back().starts_with("morvane-migrate: line ")) {
  }
  ASSERT_FALSE(said.empty());
  ASSERT_TRUE(said.back().starts_with("morvane-migrate: line ")) << "no group was lost";
  // The run waits on the pipe, a few thousand records on at most: room is made, and with the
  // cut, the intermediate file loses its last third, well after where the run reads.
  const auto room = testing_halvory::RunProcess(
      {"/usr/bin/prlimit", "--pid", std::to_string(run.pid()), "--fsize=unlimited"});
  ASSERT_EQ(room.exit_code, 0) << room.err;
  if (cut) fs::resize_file(folded, fs::file_size(folded) * 2 / 3);
  while (read_line()) {
  }
  EXPECT_EQ(run.Wait(), 1);

  std::vector<nlohmann::json> lines;
  std::vector<std::string> errors;
  for (const std::string& line : said) {
    if (line.starts_with("{")) {
      lines.push_back(nlohmann::json::parse(line));
    } else {
      errors.push_back(line);
    }
  }
  const std::size_t held = Items().size();
  const std::string first_loss = "the store holds ";
  ASSERT_FALSE(errors.empty());
  const std::size_t count_at = errors.front().find(first_loss);
  ASSERT_NE(count_at, std::string::npos) << errors.front();
  EXPECT_GT(held, std::stoul(errors.front().substr(count_at + first_loss.size())))
      << "groups after the lost one were kept";
  ASSERT_LT(held, static_cast<std::size_t>(kRecords));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["posted"], held);
  EXPECT_EQ(errors.back(),
            cut ? "morvane-migrate: Conversion failed: hvcnvt.cvt was changed by another program "
                  "during the conversion. " +
                      std::to_string(held) + " items converted."
                : "Conversion completed. " + std::to_string(held) + " items converted.");

  std::set<std::uint64_t> not_posted;
  for (int line = 1; line <= kRecords; ++line) not_posted.insert(static_cast<std::uint64_t>(line));
  for (const nlohmann::json& line : lines) {
    if (line.contains("outcome") && line["outcome"] == "posted")
      not_posted.erase(line["line"].get<std::uint64_t>());
  }
  const std::string report = dir_.File("report.jsonl");
  const auto next = Migrate({"-q", "--report", report, export_path});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_THAT(next.err, HasSubstr("records the journal names; posting the rest"));
  std::set<std::uint64_t> posted_next;
  for (const nlohmann::json& line : ReportOf(report)) {
    if (line.contains("outcome") && line["outcome"] == "posted")
      posted_next.insert(line["line"].get<std::uint64_t>());
  }
  EXPECT_EQ(posted_next, not_posted);
  ExpectEachOnce(kRecords);
}

INSTANTIATE_TEST_SUITE_P(Runs, LostMidRun, testing::Bool(), [](const auto& info) {
  return info.param ? "FailsOnACutFile" : "Completes";
});

// Runs into one target take turns, however many copies of the export start at once: each waits
// for the lock, says so once, and skips what the one before it kept.
TEST_F(TargetTest, RunsIntoOneTargetTakeTurnsAndPostEachRecordOnce) {
  constexpr int kRecords = 300;
  ASSERT_EQ(Migrate({"-q", WriteExport(1, "seed.txt", 9000)}).exit_code, 0);
  const fs::path locks = dir_.File("state/morvane-migrate-locks");
  std::vector<int> held;
  for (const auto& entry : fs::directory_iterator(locks)) {
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  ASSERT_EQ(held.size(), 1u);

  std::vector<std::unique_ptr<testing_e2e::Child>> runs;
  for (const char* folder : {"a", "b", "c"}) {
    fs::create_directories(dir_.File(folder));
    const std::string copy = WriteExport(kRecords, std::string(folder) + "/export.txt");
    runs.push_back(std::make_unique<testing_e2e::Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", MIGRATE_PROGRAM, "-q", copy}));
  }
  for (auto& run : runs) {
    EXPECT_TRUE(run->ReadUntil(
        "morvane-migrate: waiting for another morvane-migrate run into the same calendar"));
  }
  EXPECT_EQ(Items().size(), 1u) << "none posted while another held the target";
  ::close(held[0]);
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0);
  std::map<std::string, int> stored = Stored();
  stored.erase("Record 9000");
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(Items().size(), 1u + kRecords) << "no doubles";
  const auto after = Migrate({"-q", WriteExport(kRecords, "after.txt")});
  EXPECT_EQ(after.exit_code, 0) << after.err << "the journal is sound";
}

// A run that finishes an earlier one announces its records a batch at a time, from where it
// starts posting, not one entry per record.
TEST_F(TargetTest, AResumedRunWritesAnEntryPerBatchNotPerRecord) {
  ASSERT_EQ(Migrate({"-q", WriteExport(500)}).exit_code, 0);
  const std::size_t before = testing_files::ReadFile(Journal()).size();
  const auto run = Migrate({"-q", WriteExport(1000)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEachOnce(1000);
  const std::string added = testing_files::ReadFile(Journal()).substr(before);
  EXPECT_LE(std::count(added.begin(), added.end(), '\n'), 4) << added.substr(0, 2000);
}

// --verify reads the store and the export and names every record not there exactly as often as
// the export holds it; it posts nothing and writes nothing but the report.
TEST_F(TargetTest, VerifyNamesExactlyTheRecordsTheStoreDoesNotHoldAsOftenAsTheExport) {
  const std::string export_path = WriteExport(30);
  const std::string report = dir_.File("report.jsonl");
  ASSERT_EQ(Migrate({"-q", export_path}).exit_code, 0);
  const auto proof = Migrate({"--verify", "--report", report, export_path});
  EXPECT_EQ(proof.exit_code, 0) << proof.err;
  EXPECT_EQ(proof.out,
            "Verify completed. 30 records there, 0 missing, 0 with extra copies, 0 changed.\n");
  EXPECT_EQ(ReportOf(report).back()["there"], 30);

  {
    testing_halvory::RawDb db(store_path_);
    db.Run("DELETE FROM item WHERE subject = 'Record 7'");
    db.Run(
        "INSERT INTO item (account_id, class, subject, start_text, start_at, end_text, end_at, "
        "due_text, due_at, body, on_calendar, added_at, changed_at) SELECT account_id, class, "
        "subject, start_text, start_at, end_text, end_at, due_text, due_at, body, on_calendar, "
        "added_at, changed_at FROM item WHERE subject = 'Record 12'");
  }
  const std::size_t items = Items().size();
  const auto found = Migrate({"--verify", "--report", report, export_path});
  EXPECT_EQ(found.exit_code, 1);
  EXPECT_EQ(found.err,
            "morvane-migrate: line 7: missing, not in the store\n"
            "morvane-migrate: line 12: extra-copies, the store holds 1 extra copy of it\n");
  const std::vector<nlohmann::json> lines = ReportOf(report);
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(lines[6]["outcome"], "missing");
  EXPECT_EQ(lines[6]["subject"], "Record 7");
  EXPECT_EQ(lines[11]["outcome"], "extra-copies");
  EXPECT_EQ(lines[0]["outcome"], "there");
  EXPECT_EQ(lines.back(), nlohmann::json({{"there", 28},
                                          {"missing", 1},
                                          {"extra-copies", 1},
                                          {"changed", 0},
                                          {"seconds", lines.back()["seconds"]}}));
  EXPECT_EQ(Items().size(), items) << "nothing posted";
}

}  // namespace

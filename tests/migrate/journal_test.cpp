// The journal knows the target by the server's own identity and the records by their content:
// whatever path reaches the store or the export, a second run finds what the first did; a new
// store is a new target; a journal that cannot be trusted stops the run until told.
#include "migrate/journal.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/migrate/migrate_fixture.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_migrate::Record;

class JournalTest : public testing_migrate::MigrateTest {
 protected:
  std::string WriteExport(int records, const std::string& name = "export.txt") {
    std::string bytes;
    for (int i = 1; i <= records; ++i) {
      bytes += Record("ANT"[i % 3], "3/4/99", "Record " + std::to_string(i));
    }
    return Write(name, bytes);
  }

  // The command run in folder, its store named by store.
  testing_halvory::ProcessResult MigrateIn(const std::string& folder, const std::string& store,
                                           std::vector<std::string> args) {
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$0\" && shift && exec \"$@\"", folder, "--",
                               MIGRATE_PROGRAM});
    return testing_halvory::RunProcess(args, std::chrono::seconds(120));
  }

  fs::path JournalFile() {
    for (const auto& entry : fs::directory_iterator(dir_.File("state/morvane-migrate"))) {
      if (entry.path().string().find(".damaged-") == std::string::npos) return entry.path();
    }
    return {};
  }

  nlohmann::json Summary(const std::string& report) { return ReportOf(report).back(); }
};

TEST_F(JournalTest, AnySpellingOfTheStoreOrTheExportFindsWhatTheFirstRunPosted) {
  constexpr int kRecords = 36;
  const std::string export_path = WriteExport(kRecords);
  ASSERT_EQ(Migrate({"--quiet", export_path}).exit_code, 0);
  fs::create_directories(dir_.File("sub"));
  fs::create_symlink(store_path_, dir_.File("link.db"));
  fs::copy_file(export_path, dir_.File("sub/copy.txt"));
  struct Spelling {
    const char* name;
    std::string folder, store, export_path;
  };
  const std::string dir = dir_.path();
  for (const Spelling& spelling : {
           Spelling{"relative, from another folder", dir + "/sub", "../halvory.db",
                    "../export.txt"},
           Spelling{"a doubled slash", dir, dir + "//halvory.db", dir + "//export.txt"},
           Spelling{"a link", dir, "link.db", "export.txt"},
           Spelling{"the export copied elsewhere", dir, "halvory.db", "sub/copy.txt"},
       }) {
    SCOPED_TRACE(spelling.name);
    const std::string report = dir_.File("report.jsonl");
    const auto run =
        MigrateIn(spelling.folder, spelling.store, {"--report", report, spelling.export_path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Summary(report)["skipped"], kRecords);
    EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords));
  }
}

TEST_F(JournalTest, ANewStoreAtTheSamePathOrTheSameNameInAnotherFolderIsANewTarget) {
  constexpr int kRecords = 36;
  const std::string export_path = WriteExport(kRecords);
  const std::string dir = dir_.path();
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(dir_.File(folder));
    ASSERT_EQ(MigrateIn(dir + "/" + folder, "store.db", {"--quiet", export_path}).exit_code, 0);
    EXPECT_EQ(testing_halvory::CommittedItems(dir + "/" + folder + "/store.db"), kRecords)
        << folder;
  }
  ASSERT_EQ(Migrate({"--quiet", export_path}).exit_code, 0);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store_path_ + suffix);
  const auto again = Migrate({"--quiet", export_path});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords)) << "the new store has them all";
}

struct Damage {
  const char* name;
  std::function<void(const fs::path&)> harm;
  const char* what;
};

class DamagedJournal : public JournalTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedJournal, IsSetAsideAndNothingIsPostedUntilTheRunIsToldToGoOn) {
  // More records than one announcement holds: the journal has several entries to lose.
  constexpr int kRecords = 10000;
  const std::string export_path = WriteExport(kRecords);
  ASSERT_EQ(Migrate({"--quiet", export_path}).exit_code, 0);
  const fs::path journal = JournalFile();
  GetParam().harm(journal);

  const auto refused = Migrate({"--quiet", export_path});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("The journal " + journal.string() +
                                     " cannot be trusted: " + GetParam().what));
  EXPECT_THAT(refused.err, HasSubstr("Put a sound copy of it back at " + journal.string() +
                                     ", or run again with --journal-lost"));
  EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords)) << "nothing was posted";
  // Kept under a new name, when there was a file to keep.
  fs::path aside = journal;
  aside.replace_extension(".damaged-1.jsonl");
  EXPECT_EQ(fs::exists(aside), std::string_view(GetParam().name) != "Deleted") << refused.err;
  // Still refused: the journal set aside is no journal to trust.
  EXPECT_EQ(Migrate({"--quiet", export_path}).exit_code, 1);

  // Told to go on, the run reads the store instead: it holds every record already.
  const std::string report = dir_.File("report.jsonl");
  const auto told = Migrate({"--quiet", "--journal-lost", "--report", report, export_path});
  ASSERT_EQ(told.exit_code, 0) << told.err;
  EXPECT_THAT(told.err, HasSubstr("the store holds 10,000 of the 10,000 records of this export"));
  EXPECT_EQ(Summary(report)["posted"], 0);
  EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords));
  const auto after = Migrate({"--quiet", "--report", report, export_path});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(Summary(report)["posted"], 0) << "the new journal knows them";
}

// The command's first version named its journals by their head, which named the export by its
// path: such a journal of this export and calendar stops the run until told, and others do not.
TEST_F(JournalTest, AJournalOfTheFirstVersionForThisExportStopsTheRunUntilTold) {
  constexpr int kRecords = 12;
  const std::string export_path = WriteExport(kRecords);
  const fs::path folder = dir_.File("state/morvane-migrate");
  fs::create_directories(folder);
  const auto earlier = [&](const std::string& name, const std::string& export_named,
                           const std::string& calendar) {
    const fs::path path = folder / (name + ".jsonl");
    testing_files::WriteFile(path.string(), nlohmann::json{{"export", export_named},
                                                           {"target", calendar},
                                                           {"system", "stand-in store x"}}
                                                    .dump() +
                                                "\n{\"run\":1}\n");
    return path;
  };
  const std::string mine = "own calendar of " + std::string(kUser);
  earlier("00000000000000aa", dir_.File("another.txt"), mine);
  earlier("00000000000000bb", export_path, "proxy Room 4");
  const fs::path first = earlier("0123456789abcdef", dir_.File("sub/../export.txt"), mine);
  fs::create_directories(dir_.File("sub"));

  const auto refused = Migrate({"--quiet", export_path});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "morvane-migrate: The journal " + first.string() +
                             ", kept by an earlier version of morvane-migrate, names this export "
                             "and calendar: its records may be in the calendar already. Nothing "
                             "was posted. Run again with --journal-lost to read the calendar "
                             "and post every record it lacks, or move " +
                             first.string() + " away if the calendar holds none of them.\n");
  EXPECT_TRUE(Items().empty());
  const auto dry = Migrate({"--quiet", "--dry-run", export_path});
  EXPECT_EQ(dry.exit_code, 1) << "the dry run meets it as the real run does";

  // Told to go on, the run reads the calendar: it holds none of them, so none is a double.
  const std::string report = dir_.File("report.jsonl");
  const auto told = Migrate({"--quiet", "--journal-lost", "--report", report, export_path});
  ASSERT_EQ(told.exit_code, 0) << told.err;
  int posted = 0;
  for (const nlohmann::json& object : ReportOf(report))
    posted += object.value("outcome", "") == "posted";
  EXPECT_EQ(posted, kRecords);
  const auto after = Migrate({"--quiet", "--report", report, export_path});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(Summary(report)["posted"], 0) << "the new journal knows them";
  EXPECT_EQ(Items().size(), static_cast<std::size_t>(kRecords));
}

// A run that posts, rests, posts and drops again and then ends without a word, as a kill ends it;
// then what the next run makes of it, by what the server counts of its runs.
TEST(JournalSettling, AfterAKillTheServersCountSettlesThePostingsAndWithoutOneTheyAreUncertain) {
  testing_files::TempFolder folder;
  const migrate::JournalTarget target{"server", "own calendar of tester", ""};
  std::vector<migrate::RecordKey> keys;
  for (int i = 0; i < 10; ++i) keys.push_back(migrate::KeyOf("record " + std::to_string(i)));
  std::string mark_name;
  {
    migrate::Journal killed(folder.path(), target, nullptr, {});
    mark_name = killed.MarkName();
    killed.Announce(keys);
    for (int i = 0; i < 3; ++i) killed.Posted(keys[i]);
    killed.Rested();
    killed.Dropped(keys[3]);  // done before, or failed
    killed.Posting();
    killed.Posted(keys[4]);
    killed.Posted(keys[5]);
    killed.Dropped(keys[6]);
    killed.Posting();  // 4 and 5 are written as posted, with no rest after them
    killed.Posted(keys[7]);
  }
  using Marks = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    migrate::RunMarks marks;
    std::vector<int> kept, uncertain;
    bool disputed;
    const char* damage;  // why the journal cannot be trusted; null when it can
  };
  for (const Case& c : {
           // The server kept the rested three and one of the two written after: the other is
           // posted anew, surely no second copy.
           Case{"counted", Marks{{1, 4}}, {0, 1, 2, 4}, {}, false, nullptr},
           // Past the postings written, the count goes on into the records announced: the first
           // of them was posted, as drops are written before the next posting.
           Case{"counted past the postings written",
                Marks{{1, 6}},
                {0, 1, 2, 4, 5, 7},
                {},
                false,
                nullptr},
           // Every posting since the last rest, and every record announced and not settled, may
           // be there.
           Case{"no count", std::nullopt, {0, 1, 2}, {4, 5, 7, 8, 9}, false, nullptr},
           // Fewer than the rests said were kept: a copy or a restored backup of the store.
           Case{"counted fewer than rested", Marks{{1, 2}}, {0, 1, 2}, {}, true, nullptr},
           // A later run whose entries are gone: which records it posted nobody can say.
           Case{"a counted run the journal does not name",
                Marks{{1, 4}, {2, 5}},
                {},
                {},
                true,
                "the server counts 5 records posted by run 2, which it does not name: its end "
                "is missing"},
           Case{"counted more than it names",
                Marks{{1, 9}},
                {},
                {},
                true,
                "the server counts 9 records posted by its run 1, more than it names: its end "
                "is missing"},
       }) {
    SCOPED_TRACE(c.name);
    const auto marks = [&](const std::string& name) {
      EXPECT_EQ(name, mark_name);
      return c.marks;
    };
    if (c.damage) {
      try {
        migrate::Journal next(folder.path(), target, marks, {.read_only = true});
        ADD_FAILURE() << "trusted";
      } catch (const migrate::CommandError& error) {
        EXPECT_EQ(error.kind(), migrate::CommandError::Kind::kJournal);
        EXPECT_THAT(error.what(), HasSubstr(std::string("cannot be trusted: ") + c.damage + "."));
      }
      migrate::Journal lost(folder.path(), target, marks,
                            {.read_only = true, .lost_accepted = true});
      EXPECT_TRUE(lost.Lost());
      EXPECT_TRUE(lost.Fresh()) << "nothing of it is trusted";
      EXPECT_EQ(lost.Run(), c.marks->back().first + 1);
      continue;
    }
    migrate::Journal next(folder.path(), target, marks, {.read_only = true});
    EXPECT_EQ(next.Run(), 2);
    EXPECT_EQ(next.Disputed(), c.disputed);
    std::vector<int> kept, uncertain;
    for (int i = 0; i < 10; ++i) {
      if (next.TakeKept(keys[i])) kept.push_back(i);
      if (next.TakeUncertain(keys[i])) uncertain.push_back(i);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(uncertain, c.uncertain);
  }
}

void Truncate(const fs::path& path, std::uintmax_t size) { fs::resize_file(path, size); }

void Overwrite(const fs::path& path, std::size_t at, const std::string& bytes) {
  std::string text = testing_files::ReadFile(path);
  text.replace(at, bytes.size(), bytes);
  testing_files::WriteFile(path, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedJournal,
    testing::Values(
        Damage{"Deleted", [](const fs::path& path) { fs::remove(path); },
               "it is missing, and the server counts 10000 records this command posted"},
        Damage{"Emptied", [](const fs::path& path) { Truncate(path, 0); }, "it is empty"},
        Damage{"CutToHalf", [](const fs::path& path) { Truncate(path, fs::file_size(path) / 2); },
               "the server counts 10000 records posted by its run 1, more than it names: its end "
               "is missing"},
        Damage{"FirstLineGarbled", [](const fs::path& path) { Overwrite(path, 2, "#garbled#"); },
               "its first line is not the head of this calendar's journal"},
        Damage{"ALineGarbled",
               [](const fs::path& path) { Overwrite(path, fs::file_size(path) / 3, "#"); },
               "line 3 is damaged: its checksum does not match"},
        Damage{"AFifo",
               [](const fs::path& path) {
                 fs::remove(path);
                 ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
               },
               "it is not a regular file"},
        Damage{"ALinkToDevNull",
               [](const fs::path& path) {
                 fs::remove(path);
                 fs::create_symlink("/dev/null", path);
               },
               "it is not a regular file"},
        Damage{"ADigitOfAKeyChanged",
               [](const fs::path& path) {
                 const std::string text = testing_files::ReadFile(path);
                 const std::size_t digit = text.find(':', text.find("{\"post\":[\"")) + 1;
                 Overwrite(path, digit, text[digit] == '0' ? "1" : "0");
               },
               "line 3 is damaged: its checksum does not match"},
        Damage{"AnEntryWithoutItsChecksum",
               [](const fs::path& path) {
                 std::string text = testing_files::ReadFile(path);
                 const std::size_t end = text.find('\n', text.find("{\"post\":["));
                 const std::size_t sum = text.rfind(",\"sum\":", end);
                 text.replace(sum, end - sum, "}");
                 testing_files::WriteFile(path, text);
               },
               "line 3 cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

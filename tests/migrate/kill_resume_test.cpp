// kill -9 at moments chosen by the run's progress, never by the clock, then the same command
// again: every record ends up in the store, and only those the second run's report marks
// posted-again can be there twice.
#include <gmock/gmock.h>

#include <map>
#include <set>
#include <thread>

#include "tests/end_to_end/child_process.h"
#include "tests/migrate/migrate_fixture.h"

namespace {

using testing_migrate::Record;

class KillResume : public testing_migrate::MigrateTest {
 protected:
  void RemoveStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path_ + suffix);
    std::filesystem::remove_all(dir_.File("state"));
  }
};

TEST_F(KillResume, ARunKilledAtAnyProgressIsFinishedByRunningItAgain) {
  constexpr int kRecords = 3000;
  std::string bytes;
  for (int i = 1; i <= kRecords; ++i) {
    bytes += Record("ANT"[i % 3], "3/4/99", "Record " + std::to_string(i) + "\r\nits note");
  }
  const std::string export_path = Write("export.txt", bytes);
  const std::string folded = dir_.File(conversion::kFoldedFileName);
  // 0: while the folding pass writes the intermediate file; then by items committed.
  for (long progress : {0L, 1L, 50L, 700L, 2000L}) {
    SCOPED_TRACE("progress " + std::to_string(progress));
    RemoveStore();
    std::filesystem::remove(folded);
    {
      testing_e2e::Child child({MIGRATE_PROGRAM, "--quiet", export_path});
      for (;;) {
        const bool reached = progress == 0
                                 ? std::filesystem::exists(folded)
                                 : testing_halvory::CommittedItems(store_path_) >= progress;
        if (reached || !child.Running()) break;
        std::this_thread::yield();
      }
      child.Kill();
    }
    const std::size_t before = Items().size();
    EXPECT_LT(before, static_cast<std::size_t>(kRecords)) << "killed before its end";

    const std::string report = dir_.File("report.jsonl");
    const auto rerun = Migrate({"--report", report, export_path});
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;

    std::map<std::string, int> stored;
    for (const std::string& subject : Subjects()) ++stored[subject];
    std::set<std::string> marked;
    for (const nlohmann::json& object : ReportOf(report)) {
      if (object.value("outcome", "") == "posted-again") marked.insert(object["subject"]);
    }
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kRecords)) << "every record is there";
    for (const auto& [subject, count] : stored) {
      EXPECT_LE(count, 2) << subject;
      if (count == 2) {
        EXPECT_TRUE(marked.contains(subject)) << subject << " is there twice";
      }
    }
  }
}

}  // namespace

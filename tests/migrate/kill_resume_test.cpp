// kill -9 and stop signals at moments chosen by the run's progress, never by the clock, then the
// same command again: every record ends up in the store exactly once, and each report's summary
// says what its run put there.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <thread>

#include "tests/migrate/migrate_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using testing_migrate::Record;

class KillResume : public testing_migrate::MigrateTest {
 protected:
  void RemoveStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path_ + suffix);
    std::filesystem::remove_all(dir_.File("state"));
  }

  std::string WriteExport(int records) {
    std::string bytes;
    for (int i = 1; i <= records; ++i) {
      bytes += Record("ANT"[i % 3], "3/4/99", "Record " + std::to_string(i) + "\r\nits note");
    }
    return Write("export.txt", bytes);
  }

  // Every record of the export once, and nothing else.
  void ExpectEachRecordOnce(int records) {
    std::map<std::string, int> stored;
    for (const std::string& subject : Subjects()) ++stored[subject];
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(records));
    int doubled = 0;
    for (const auto& [subject, count] : stored) doubled += count != 1;
    EXPECT_EQ(doubled, 0) << "records not there exactly once";
  }
};

// The records announced in the journal, across runs, counted as its entries arrive: a run is
// stopped as it begins a batch of postings, while those of the batch before are still settling.
class JournalAnnounced {
 public:
  explicit JournalAnnounced(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~JournalAnnounced() {
    if (fd_ >= 0) ::close(fd_);
  }
  long Count() {
    if (fd_ < 0 && std::filesystem::exists(folder_)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entry.path().extension() == ".jsonl") {
          fd_ = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        }
      }
    }
    char buffer[65536];
    for (ssize_t got; fd_ >= 0 && (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      line_.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t end; (end = line_.find('\n', start)) != std::string::npos; start = end + 1) {
        if (line_.compare(start, 9, "{\"post\":[") == 0) {
          const std::size_t keys_end = line_.find(']', start);
          count_ += 1 + std::count(line_.begin() + static_cast<long>(start),
                                   line_.begin() + static_cast<long>(keys_end), ',');
        }
      }
      line_.erase(0, start);
    }
    return count_;
  }

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  std::string line_;
  long count_ = 0;
};

TEST_F(KillResume, ARunKilledWhileItFoldsOrPostsIsFinishedByRunningItAgain) {
  // Far more records than the last kill point, so that the run is still posting when the kill
  // comes, however fast it posts.
  constexpr int kRecords = 30000;
  const std::string export_path = WriteExport(kRecords);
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
    EXPECT_LT(Items().size(), static_cast<std::size_t>(kRecords)) << "killed before its end";
    const auto rerun = Migrate({"--quiet", export_path});
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    ExpectEachRecordOnce(kRecords);
  }
}

struct Stops {
  const char* name;
  int signal;
  int exit_code;  // -1: no exit of its own
};

class StopResume : public KillResume, public testing::WithParamInterface<Stops> {
 protected:
  // A report's summary: its last line.
  static nlohmann::json LastObject(const std::string& path) {
    const std::string text = testing_files::ReadFile(path);
    if (text.empty()) return {};
    const std::size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
    const std::size_t start = text.rfind('\n', end - 1);
    return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1,
                                             end - (start == std::string::npos ? 0 : start + 1)),
                                 nullptr, false);
  }
};

TEST_P(StopResume, TenStopsThenARunAgainLeaveEveryRecordOnceAndEachSummarySaysWhatItPut) {
#ifdef MHC_SANITIZED
  constexpr long kRecords = 20000;
#else
  constexpr long kRecords = 200000;
#endif
  const std::string export_path = WriteExport(kRecords);
  const std::string report = dir_.File("report.jsonl");
  JournalAnnounced announced(dir_.File("state/morvane-migrate"));
  const auto stored = [this] {
    return static_cast<std::uint64_t>(std::max(0L, testing_halvory::CommittedItems(store_path_)));
  };
  for (long point = 1; point <= 10; ++point) {
    SCOPED_TRACE("stop " + std::to_string(point));
    const std::uint64_t before = stored();
    const long announced_before = announced.Count();
    testing_e2e::Child child({MIGRATE_PROGRAM, "--quiet", "--report", report, export_path});
    // At least one announcement of this run's own, which it makes with its handlers in place,
    // even where an earlier run's last batch reached past this point already.
    const long target = std::max(point * kRecords / 11, announced_before + 1);
    while (announced.Count() < target && child.Running()) std::this_thread::yield();
    child.Signal(GetParam().signal);
    ASSERT_EQ(child.Wait(), GetParam().exit_code);
    if (GetParam().exit_code == -1) continue;
    const nlohmann::json summary = LastObject(report);
    EXPECT_EQ(summary.value("interrupted", false), true) << summary;
    EXPECT_EQ(summary["posted"].get<std::uint64_t>(), stored() - before) << summary;
    const std::string text = testing_files::ReadFile(report);
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')),
              summary["posted"].get<std::uint64_t>() + summary["skipped"].get<std::uint64_t>() + 1);
  }
  const std::uint64_t before = stored();
  const auto rerun = Migrate({"--quiet", "--report", report, export_path});
  ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
  ExpectEachRecordOnce(kRecords);
  const nlohmann::json summary = LastObject(report);
  EXPECT_EQ(summary["posted"].get<std::uint64_t>(), stored() - before) << summary;
  EXPECT_EQ(summary["skipped"].get<std::uint64_t>(), before) << summary;
  EXPECT_FALSE(summary.contains("interrupted"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopResume,
                         testing::Values(Stops{"KillNine", SIGKILL, -1},
                                         Stops{"Interrupt", SIGINT, 130},
                                         Stops{"Terminate", SIGTERM, 143},
                                         Stops{"HangUp", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

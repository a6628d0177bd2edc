// kill -9 at moments chosen by the run's progress, never by the clock: after any of them the
// store passes integrity_check and holds a prefix of the export's items, each one whole.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing_e2e::Child;

// Records cycle through the three kinds; each has a note of three lines.
constexpr char kKinds[] = {'A', 'N', 'T'};

char KindOf(int record) { return kKinds[(record - 1) % 3]; }
std::string Subject(int record) { return "Record " + std::to_string(record); }

std::string ExportOf(int records) {
  std::string bytes;
  for (int i = 1; i <= records; ++i) {
    const char kind = KindOf(i);
    bytes += std::string("\"") + kind + "\",\"3/4/99\",\"08:00\",\"09:00\",\"" + Subject(i) +
             "\r\nsecond line\r\nthird line\",\"me\",\"you, them\"" +
             (kind == 'A' ? ",\"Room 4\"" : "") + "\r\n";
  }
  return bytes;
}

// The item of record number `record` as the converter makes it, every field of it.
void ExpectWhole(const halvory::Item& item, int record) {
  SCOPED_TRACE("item " + std::to_string(record));
  const char kind = KindOf(record);
  EXPECT_EQ(item.class_name, kind == 'A'   ? "HV.MESSAGE.APPOINTMENT"
                             : kind == 'N' ? "HV.MESSAGE.NOTE"
                                           : "HV.MESSAGE.TASK");
  EXPECT_EQ(item.subject.value_or("<none>"), Subject(record));
  EXPECT_EQ(item.start ? item.start->text : "<none>",
            kind == 'A' ? "3/4/1999 08:00" : "3/4/1999 09:00");
  EXPECT_EQ(item.end ? item.end->text : "<none>", kind == 'A' ? "3/4/1999 09:00" : "<none>");
  EXPECT_EQ(item.due ? item.due->text : "<none>", kind == 'T' ? "3/4/1999 10:00" : "<none>");
  EXPECT_EQ(item.body.value_or("<none>"),
            std::string("Originator: me\r\nResources: ") + (kind == 'A' ? "Room 4" : "") +
                "\r\nPeople: you, them\r\n" + Subject(record) + "\r\nsecond line\r\nthird line");
  EXPECT_TRUE(item.on_calendar);
}

class KillSafety : public testing_e2e::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    export_path_ = dir_.File("export.txt");
  }

  void WriteExport(int records) { testing_files::WriteFile(export_path_, ExportOf(records)); }

  void RemoveStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store_path_ + suffix);
  }

  Child StartConversion(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{CONVERT_DRIVER};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(export_path_);
    return Child(argv);
  }

  // The store after the kill: sound, and a prefix of the export with every item whole.
  std::size_t ExpectSoundPrefix() {
    if (!std::filesystem::exists(store_path_)) return 0;
    {
      testing_halvory::RawDb db(store_path_);
      EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
    const std::vector<halvory::Item> items = Items();
    for (std::size_t i = 0; i < items.size(); ++i) ExpectWhole(items[i], static_cast<int>(i) + 1);
    return items.size();
  }

  std::string export_path_;
};

// Three records, one of each kind, make these automation calls: Login, RootAccount, Calendar,
// then for each item Messages, Add, subject, StartDate, EndDate or DueDate (not for a note),
// BodyText and OnCalendar; an item's last reference goes when PostToHV returns, after the call
// numbered here. The items are committed in groups: at the latest when the run rests, before its
// box.
constexpr std::array<long, 3> kLastCallOfItem = {10, 16, 23};

TEST_F(KillSafety, AKillAfterAnyCallOfTheRunKeepsWholeItemsAndNoneBeingMade) {
  WriteExport(3);
  for (long call = 1;; ++call) {
    SCOPED_TRACE("killed after call " + std::to_string(call));
    RemoveStore();
    Child child = StartConversion({"--stop-after-calls", std::to_string(call)});
    std::string line;
    const bool stopped = child.ReadUntil("stopped after call", &line);
    child.Kill();
    const std::size_t kept = ExpectSoundPrefix();
    if (!stopped) {
      // The run made fewer calls: it ran to its end.
      EXPECT_EQ(call, kLastCallOfItem.back() + 1);
      EXPECT_EQ(kept, 3u);
      break;
    }
    EXPECT_EQ(line, "stopped after call " + std::to_string(call));
    const auto released = static_cast<std::size_t>(std::count_if(
        kLastCallOfItem.begin(), kLastCallOfItem.end(), [call](long last) { return last < call; }));
    // A group may close by its age before the run rests: never with the item being made.
    EXPECT_LE(kept, released) << "the item being made is left out";
    ASSERT_LE(call, 100) << "the run never ended";
  }
}

TEST_F(KillSafety, AKillAtAMomentChosenByProgressLeavesAWholePrefix) {
  constexpr int kRecords = 20000;
  WriteExport(kRecords);
  const std::string folded = dir_.File(conversion::kFoldedFileName);
  // 0: while the folding pass writes the intermediate file; then by items committed.
  for (long progress : {0L, 1L, 10L, 100L, 1000L, 3000L, 6000L, 9000L}) {
    SCOPED_TRACE("progress " + std::to_string(progress));
    RemoveStore();
    std::filesystem::remove(folded);
    Child child = StartConversion();
    for (;;) {
      const bool reached =
          progress == 0 ? std::filesystem::exists(folded) && std::filesystem::file_size(folded) > 0
                        : testing_halvory::CommittedItems(store_path_) >= progress;
      if (reached || !child.Running()) break;
      std::this_thread::yield();
    }
    // Halted, the child can commit nothing more: what it has committed stays after the kill.
    child.Stop();
    const long committed = std::max(0L, testing_halvory::CommittedItems(store_path_));
    child.Kill();
    const std::size_t kept = ExpectSoundPrefix();
    // A group whose commit was written but not yet published counts after the kill.
    EXPECT_GE(kept, static_cast<std::size_t>(committed));
    EXPECT_LE(kept, static_cast<std::size_t>(committed) + halvory::Store::kGroupItems);
    EXPECT_GE(kept, static_cast<std::size_t>(progress));
  }
}

TEST_F(KillSafety, ItemsCountedInTheCompletionBoxSurviveAKillWhileTheBoxIsUp) {
  constexpr int kRecords = 300;
  WriteExport(kRecords);
  Child child = StartConversion({"--hold-boxes"});
  std::string box;
  ASSERT_TRUE(child.ReadUntil("Information: ", &box));
  child.Kill();
  EXPECT_EQ(box,
            "Information: Conversion completed. " + std::to_string(kRecords) + " items converted.");
  EXPECT_EQ(ExpectSoundPrefix(), static_cast<std::size_t>(kRecords));
}

}  // namespace

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/end_to_end/e2e_fixture.h"

namespace {

constexpr int kRecords = 4000;

std::string Subject(int i) { return "Record " + std::to_string(i); }

std::string LargeExport() {
  std::string bytes;
  for (int i = 1; i <= kRecords; ++i) {
    bytes += "\"A\",\"3/4/99\",\"08:00\",\"09:00\",\"" + Subject(i) +
             "\r\nsecond line\r\nthird line\",\"me\",\"you, them\",\"Room 4\"\r\n";
  }
  return bytes;
}

// Starts a conversion in a child process and kills it without warning after the delay.
void ConvertAndKill(const std::string& export_path, std::chrono::milliseconds delay) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(CONVERT_DRIVER, CONVERT_DRIVER, export_path.c_str(), nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

class KillSafety : public end_to_end::StoreTest {};

TEST_F(KillSafety, AKilledConversionLeavesASoundPrefixOfTheExport) {
  const std::string export_path = dir_.File("large.txt");
  std::ofstream(export_path, std::ios::binary) << LargeExport();
  int partial_runs = 0;
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(store_path_);
    std::filesystem::remove(store_path_ + "-wal");
    std::filesystem::remove(store_path_ + "-shm");
    // From before the first item to well into the import, on an uneven spread.
    ConvertAndKill(export_path, std::chrono::milliseconds(40 + round * round * 7));
    SCOPED_TRACE("round " + std::to_string(round));

    if (!std::filesystem::exists(store_path_)) continue;
    {
      halvory_test::RawDb db(store_path_);
      EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    }
    const auto items = Items();
    if (!items.empty() && items.size() < static_cast<std::size_t>(kRecords)) ++partial_runs;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The last item may have been cut short anywhere after its creation.
      const bool last = i + 1 == items.size();
      if (last && !items[i].subject) break;
      ASSERT_EQ(items[i].subject.value_or("<none>"), Subject(static_cast<int>(i) + 1))
          << "a prefix of the export, each record once";
      if (last) break;
      EXPECT_TRUE(items[i].on_calendar) << "item " << i + 1 << " is complete";
      EXPECT_EQ(items[i].body.value_or(""),
                "Originator: me\r\nResources: Room 4\r\nPeople: you, them\r\n" +
                    Subject(static_cast<int>(i) + 1) + "\r\nsecond line\r\nthird line");
    }
  }
  EXPECT_GE(partial_runs, 10) << "most kills should land in the middle of the import";
}

}  // namespace

// What the store promises the person at the window, seen from outside: a box counts only what
// is kept, items are whole or absent, every writer waits its turn, only stores are opened, first
// users of a new store all get in, a file of another kind stays as it was, and the items table
// holds one row at a time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/end_to_end/child_process.h"
#include "tests/end_to_end/e2e_fixture.h"

namespace {

using testing::ElementsAre;
using testing_files::ReadFile;

std::string NoteRecord(const std::string& subject, const std::string& date = "1/2/05",
                       const std::string& notes = "") {
  return "\"N\",\"" + date + "\",\"\",\"\",\"" + subject + notes + "\",\"me\",\"\"\r\n";
}

std::string Notes(const std::string& name, int records, const std::string& notes = "") {
  std::string bytes;
  for (int i = 1; i <= records; ++i)
    bytes += NoteRecord(name + " " + std::to_string(i), "1/2/05", notes);
  return bytes;
}

std::vector<std::string> Subjects(const std::vector<halvory::Item>& items) {
  std::vector<std::string> subjects;
  for (const auto& item : items) subjects.push_back(item.subject.value_or("<none>"));
  return subjects;
}

// The names in a folder, sorted; the tests' export folder left out.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  names.erase("export");
  return names;
}

// Only the store and its journal files: nothing half-made or temporary beside it.
void ExpectOnlyTheStoreIn(const std::string& folder) {
  const std::set<std::string> names = FilesIn(folder);
  EXPECT_TRUE(names.count("halvory.db"));
  for (const std::string& name : names) {
    EXPECT_TRUE(name == "halvory.db" || name == "halvory.db-wal" || name == "halvory.db-shm")
        << name;
  }
}

class StorePromises : public testing_e2e::StoreTest {
 protected:
  std::string WriteExport(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir_.File("export"));
    const std::string path = dir_.File("export/" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// Another program that takes the store's write lock and keeps it a while, as a person's script
// would; the lock's length is the scenario, not a wait of the test's.
std::unique_ptr<testing_e2e::Child> HoldTheLock(const std::string& store) {
  auto holder = std::make_unique<testing_e2e::Child>(
      std::vector<std::string>{"/usr/bin/python3", "-c",
                               "import sqlite3, sys, time\n"
                               "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "db.execute('BEGIN IMMEDIATE')\n"
                               "print('locked', flush=True)\n"
                               "time.sleep(0.5)\n"
                               "db.execute('ROLLBACK')\n",
                               store});
  EXPECT_TRUE(holder->ReadUntil("locked"));
  return holder;
}

class SecondRun : public StorePromises, public testing::WithParamInterface<bool> {};

TEST_P(SecondRun, InTheSameWindowWaitsForAnotherWriterAndKeepsWhatItCounts) {
  const bool during_import = GetParam();
  Convert(WriteExport("one.txt", Notes("one", 5)));
  ASSERT_EQ(ui_.events.back(), "Information: Conversion completed. 5 items converted.");

  testing_e2e::HookedUi ui;
  std::unique_ptr<testing_e2e::Child> holder;
  if (!during_import) holder = HoldTheLock(store_path_);
  ui.on_busy = [&](std::string_view caption) {
    if (during_import && !holder &&
        caption.find("Converting to Halvory") != std::string_view::npos) {
      holder = HoldTheLock(store_path_);
    }
  };
  ui.file_box = WriteExport("two.txt", Notes("two", 5));
  conversion::ConvertFile(*state_, ui);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->Wait(), 0);
  EXPECT_EQ(ui.events.back(), "Information: Conversion completed. 5 items converted.");
  EXPECT_THAT(Subjects(Items()), ElementsAre("one 1", "one 2", "one 3", "one 4", "one 5", "two 1",
                                             "two 2", "two 3", "two 4", "two 5"));
  ExpectOnlyTheStoreIn(dir_.path());
}

INSTANTIATE_TEST_SUITE_P(LockTaken, SecondRun, testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "DuringTheImport" : "BeforeTheClick");
});

// Another program in the middle of a write: it holds the store's write lock, with a change of
// its own, until told to commit.
std::unique_ptr<testing_e2e::Child> HoldTheLockUntilTold(const std::string& store) {
  auto holder = std::make_unique<testing_e2e::Child>(std::vector<std::string>{
      "/usr/bin/python3", "-c",
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "db.execute('BEGIN IMMEDIATE')\n"
      "db.execute(\"INSERT INTO account (name, kind) VALUES ('holder', 'user')\")\n"
      "print('locked', flush=True)\n"
      "sys.stdin.readline()\n"
      "db.execute('COMMIT')\n",
      store});
  EXPECT_TRUE(holder->ReadUntil("locked"));
  return holder;
}

// True once the child sleeps, which a halvory command does only in its busy wait; false when it
// ended first.
bool WaitsItsTurn(testing_e2e::Child& child) {
  const std::string syscall_file = "/proc/" + std::to_string(child.pid()) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    long number = -1;
    std::ifstream(syscall_file) >> number;
    if (number == SYS_nanosleep || number == SYS_clock_nanosleep) return true;
    ::sched_yield();
  }
  return false;
}

struct WritingCommand {
  const char* name;
  std::vector<std::string> args;
  std::string done;  // what it prints once it had its turn
};

void PrintTo(const WritingCommand& command, std::ostream* out) { *out << command.name; }

class EveryWriterWaitsItsTurn : public StorePromises,
                                public testing::WithParamInterface<WritingCommand> {
 protected:
  void SetUp() override {
    StorePromises::SetUp();
    for (const std::vector<std::string>& setup :
         {std::vector<std::string>{"accounts", "add", "bob"},
          {"accounts", "add", "carol"},
          {"grant", "bob", "--to", "erin"}}) {
      ASSERT_EQ(Cli(setup).exit_code, 0);
    }
  }

  std::unique_ptr<testing_e2e::Child> Start() {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", HALVORY_CLI};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return std::make_unique<testing_e2e::Child>(argv);
  }

  std::string Output(testing_e2e::Child& child) {
    std::string out;
    while (std::optional<std::string> line = child.ReadLine()) out += *line + "\n";
    return out;
  }
};

TEST_P(EveryWriterWaitsItsTurn, AndWritesOnceTheOtherProgramCommits) {
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "3600000");
  std::unique_ptr<testing_e2e::Child> holder = HoldTheLockUntilTold(store_path_);
  std::unique_ptr<testing_e2e::Child> command = Start();
  EXPECT_TRUE(WaitsItsTurn(*command));
  holder->WriteLine("commit");
  EXPECT_EQ(holder->Wait(), 0);
  EXPECT_EQ(Output(*command), GetParam().done);
  EXPECT_EQ(command->Wait(), 0);
}

TEST_P(EveryWriterWaitsItsTurn, AndSaysHowLongItWaitedWhenItsTurnNeverCame) {
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  const std::string accounts = Cli({"accounts", "--format", "jsonl"}).out;
  std::unique_ptr<testing_e2e::Child> holder = HoldTheLockUntilTold(store_path_);
  std::unique_ptr<testing_e2e::Child> command = Start();
  const std::string name =
      GetParam().args[0] == "accounts" ? "accounts " + GetParam().args[1] : GetParam().args[0];
  EXPECT_EQ(Output(*command), "halvory " + name + ": Cannot write to the store " + store_path_ +
                                  ": another program kept it locked for 1 second\n");
  EXPECT_EQ(command->Wait(), 1);
  holder->Kill();  // its change is never committed
  EXPECT_EQ(Cli({"accounts", "--format", "jsonl"}).out, accounts);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EveryWriterWaitsItsTurn,
    testing::Values(
        WritingCommand{"Add", {"accounts", "add", "dave"}, "Added user account dave.\n"},
        WritingCommand{"Remove", {"accounts", "remove", "carol"}, "Removed account carol.\n"},
        WritingCommand{"Grant",
                       {"grant", "bob", "--to", "carol"},
                       "carol may now open bob's calendar by proxy.\n"},
        WritingCommand{"Revoke",
                       {"revoke", "bob", "--from", "erin"},
                       "erin may no longer open bob's calendar by proxy.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A store on a file system of 1 MiB: it fills up in the middle of a run.
class FullStore : public StorePromises {
 protected:
  void SetUp() override {
    StorePromises::SetUp();
    small_ = dir_.File("small");
    std::filesystem::create_directories(small_);
    if (::mount("tmpfs", small_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    state_.reset();
    if (mounted_) ::umount(small_.c_str());
    StorePromises::TearDown();
  }
  std::string small_;
  bool mounted_ = false;
};

TEST_F(FullStore, TheRunEndsWithTheStoresFailureAndTheCountOfWhatItKept) {
  const std::string store = small_ + "/halvory.db";
  testing_halvory::ScopedEnv env("HALVORY_STORE", store);
  // 4 KiB of notes a record: a few hundred records fill the file system.
  Convert(WriteExport("big.txt", Notes("big", 400, "\r\n" + std::string(4096, 'x'))));
  ASSERT_FALSE(ui_.events.empty());
  const std::string box = ui_.events.back();
  const std::string expected_start = "error box: Cannot write to the store " + store +
                                     ": database or disk is full; the store holds ";
  ASSERT_TRUE(box.starts_with(expected_start)) << box;
  const std::size_t kept = std::stoul(box.substr(expected_start.size()));
  EXPECT_EQ(box, expected_start + std::to_string(kept) + (kept == 1 ? " item" : " items") +
                     " of this run");
  state_.reset();  // the session ends, as when the window closes
  halvory::Store reader(store, halvory::Store::OpenMode::kReadOnly);
  std::vector<halvory::Item> items = reader.Items(reader.FindAccount(kUser).value().id);
  ASSERT_EQ(items.size(), kept);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].subject, "big " + std::to_string(i + 1));
    EXPECT_TRUE(items[i].on_calendar);
  }
  ExpectOnlyTheStoreIn(small_);
}

struct RefusedDate {
  const char* name;
  int before;  // records converted before the refused one
  std::string record;
  std::string box;
};

void PrintTo(const RefusedDate& row, std::ostream* out) { *out << row.name; }

class HalfItems : public StorePromises, public testing::WithParamInterface<RefusedDate> {};

TEST_P(HalfItems, AnItemWhosePutIsRefusedLeavesNothingAndTheBoxCountsTheOnesBefore) {
  Convert(WriteExport(
      "cal.txt", Notes("before", GetParam().before) + GetParam().record + NoteRecord("after")));
  EXPECT_EQ(ui_.events.back(), "error box: " + GetParam().box);
  // While the box is up, another program finds what it counts, and only that.
  const testing_halvory::ProcessResult listed = Cli({"items", "--format", "jsonl"});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), GetParam().before);
  std::vector<halvory::Item> items = Items();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(GetParam().before));
  EXPECT_EQ(items.back().subject, "before " + std::to_string(GetParam().before));
  state_.reset();
  testing_halvory::ProcessResult exported = Cli({"export"});
  EXPECT_EQ(exported.exit_code, 0);
  EXPECT_EQ(exported.out.find("refused"), std::string::npos);
  ExpectOnlyTheStoreIn(dir_.path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HalfItems,
    testing::Values(
        RefusedDate{"NoSuchDay", 10,
                    "\"A\",\"2/30/99\",\"08:00\",\"09:00\",\"refused\",\"me\",\"\",\"\"\r\n",
                    "Not a valid date: 2/30/1999 08:00; the store holds 10 items of this run"},
        RefusedDate{"NoSuchHour", 1,
                    "\"A\",\"2/3/99\",\"25:00\",\"26:00\",\"refused\",\"me\",\"\",\"\"\r\n",
                    "Not a valid date: 2/3/1999 25:00; the store holds 1 item of this run"}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands at the store's path, and what a command must say about it.
struct NotAStore {
  const char* name;
  std::function<std::string(testing_files::TempFolder&)> make;  // returns the path
  std::string reason;
};

class OnlyStoresAreOpened : public StorePromises, public testing::WithParamInterface<NotAStore> {};

TEST_P(OnlyStoresAreOpened, RefusedUnchangedWithNothingBesideIt) {
  const std::string path = GetParam().make(dir_);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const bool regular = S_ISREG(before.st_mode);
  const std::string bytes = regular ? ReadFile(path) : "";
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::set<std::string> files = FilesIn(folder);
  testing_halvory::ScopedEnv env("HALVORY_STORE", path);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"accounts", "add", "x"}, {"accounts"}, {"items"}, {"export"}}) {
    const std::string name = command[0] + (command.size() > 2 ? " " + command[1] : "");
    SCOPED_TRACE(name);
    testing_halvory::ProcessResult result = Cli(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "halvory " + name + ": Cannot open the store " + path + ": " +
                              GetParam().reason + "\n");
    if (regular) {
      EXPECT_EQ(ReadFile(path), bytes);
    }
    EXPECT_EQ(FilesIn(folder), files);
  }
  // The window says it cannot reach the store, and keeps nothing.
  Convert(WriteExport("cal.txt", Notes("n", 2)));
  EXPECT_THAT(ui_.events, testing::Contains("Error: Unable to access Halvory!"));
  if (regular) {
    EXPECT_EQ(ReadFile(path), bytes);
  }
  EXPECT_EQ(FilesIn(folder), files);
}

std::string Fifo(testing_files::TempFolder& dir) {
  const std::string path = dir.File("fifo.db");
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string Database(testing_files::TempFolder& dir, const std::vector<std::string>& setup) {
  const std::string path = dir.File("other.db");
  testing_halvory::RawDb db(path);
  for (const std::string& statement : setup) db.Run(statement);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlyStoresAreOpened,
    testing::Values(NotAStore{"DevNull", [](auto&) { return std::string("/dev/null"); },
                              "it is a device, not a store file"},
                    NotAStore{"DevFull", [](auto&) { return std::string("/dev/full"); },
                              "it is a device, not a store file"},
                    NotAStore{"Fifo", Fifo, "it is a FIFO, not a store file"},
                    NotAStore{"Folder",
                              [](auto& dir) {
                                std::filesystem::create_directories(dir.File("folder.db"));
                                return dir.File("folder.db");
                              },
                              "it is a folder, not a store file"},
                    NotAStore{"EmptyFile",
                              [](auto& dir) {
                                std::ofstream(dir.File("empty.db"));
                                return dir.File("empty.db");
                              },
                              "the file is empty, not a store"},
                    NotAStore{"AnotherProgramsDatabase",
                              [](auto& dir) {
                                return Database(dir, {"CREATE TABLE songs (title TEXT)"});
                              },
                              "the file is a database of some other kind"},
                    NotAStore{"AnotherProgramsJournaledDatabase",
                              [](auto& dir) {
                                return Database(dir, {"PRAGMA journal_mode = WAL",
                                                      "CREATE TABLE songs (title TEXT)"});
                              },
                              "the file is a database of some other kind"},
                    NotAStore{"AnEmptyDatabase",
                              [](auto& dir) { return Database(dir, {"PRAGMA user_version = 0"}); },
                              "the file is an empty database, not a store"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorePromises, ReadCommandsChangeNoByteOfTheStore) {
  ASSERT_EQ(Cli({"accounts", "add", "tester"}).exit_code, 0);
  Convert(WriteExport("cal.txt", Notes("n", 3)));
  state_.reset();  // the window closes: the store is checkpointed and its journal gone
  const std::string bytes = ReadFile(store_path_);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"accounts"},
                                                  {"items"},
                                                  {"items", "--format", "json"},
                                                  {"export"}}) {
    SCOPED_TRACE(command[0]);
    EXPECT_EQ(Cli(command).exit_code, 0);
    EXPECT_EQ(ReadFile(store_path_), bytes);
  }
  ExpectOnlyTheStoreIn(dir_.path());
}

// The peak memory, in KiB, of halvory run with args, its output thrown away.
long PeakKibOf(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(HALVORY_CLI)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return usage.ru_maxrss;
}

TEST_F(StorePromises, TheItemsTableTakesNoMoreMemoryThanItsJsonLines) {
  ASSERT_EQ(Cli({"accounts", "add", kUser}).exit_code, 0);
  // 60,000 short items: some 17 MiB of rows for a table that kept them.
  testing_halvory::RawDb(store_path_)
      .Run(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
          "INSERT INTO item (account_id, class, subject, on_calendar, added_at, changed_at) "
          "SELECT (SELECT id FROM account WHERE name = 'tester'), 'N', i, 1, "
          "'2005-01-02T00:00:00Z', '2005-01-02T00:00:00Z' FROM n");
  // Freed memory is handed back at once under the address sanitizer, as without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  testing_halvory::ScopedEnv sanitizer(
      "ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=0");
  const long jsonl = PeakKibOf({"items", "--format", "jsonl"});
  const long table = PeakKibOf({"items"});
  EXPECT_LE(table, jsonl + jsonl / 2)
      << "table " << table << " KiB, JSON lines " << jsonl << " KiB";
}

TEST_F(StorePromises, EightFirstUsersOfANewStoreAllGetIn) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = dir_.File("new-" + std::to_string(round));
    testing_halvory::ScopedEnv env("HALVORY_STORE", folder + "/halvory.db");
    std::vector<std::unique_ptr<testing_e2e::Child>> children;
    for (int i = 0; i < 8; ++i) {
      children.push_back(std::make_unique<testing_e2e::Child>(
          std::vector<std::string>{HALVORY_CLI, "accounts", "add", "user" + std::to_string(i)}));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    halvory::Store store(folder + "/halvory.db", halvory::Store::OpenMode::kReadOnly);
    EXPECT_EQ(store.Accounts().size(), 8u);
    ExpectOnlyTheStoreIn(folder);
  }
}

}  // namespace

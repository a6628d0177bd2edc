// What the store promises the person at the window, seen from outside: a box counts only what
// is kept, items are whole or absent, every writer waits its turn, only stores are opened, first
// users of a new store all get in, a file of another kind stays as it was, and the items table
// holds one row at a time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "halvory/sqlite/schema.h"
#include "tests/support/child_process.h"
#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing::ElementsAre;
using testing_files::ReadFile;

// Builds one CSV note record with class "N", the date, two empty time fields, the subject with the
// notes text appended straight onto it, owner "me" and an empty last field, ended by CRLF. For
// example, NoteRecord("after") gives "N","1/2/05","","","after","me","" followed by \r\n.
std::string NoteRecord(const std::string& subject, const std::string& date = "1/2/05",
                       const std::string& notes = "") {
  return "\"N\",\"" + date + "\",\"\",\"\",\"" + subject + notes + "\",\"me\",\"\"\r\n";
}

// Numbers the records from 1, so Notes("one", 5) yields the subjects "one 1" to "one 5" in that
// order. A count of zero or less gives an empty string. The notes text is added to every record's
// subject field.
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
  // A set, so comparisons of folder listings do not depend on the order the directory is read in.
  // directory_iterator throws if the folder does not exist.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  // Erasing a name that is absent does nothing, so folders without an export folder work too.
  names.erase("export");
  return names;
}

// Every file of a folder and its bytes; the tests' export folder left out.
std::map<std::string, std::string> ContentsOf(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Entries that are not regular files, such as folders or FIFOs, get an empty string: they
    // still take part in the comparison by name, but nothing is read from them.
    if (name != "export") contents[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "";
  }
  return contents;
}

// Only the store and its journal files: nothing half-made or temporary beside it.
void ExpectOnlyTheStoreIn(const std::string& folder) {
  const std::set<std::string> names = FilesIn(folder);
  // The store itself must be there. The loop below also allows its -wal and -shm files, and prints
  // any other name, such as a half-made or temporary file, when the check fails.
  EXPECT_TRUE(names.count("halvory.db"));
  for (const std::string& name : names) {
    EXPECT_TRUE(name == "halvory.db" || name == "halvory.db-wal" || name == "halvory.db-shm")
        << name;
  }
}

class StorePromises : public testing_e2e::StoreTest {
 protected:
  // Export files go into the "export" subfolder, which FilesIn and ContentsOf leave out, so test
  // inputs never count as stray files beside the store. Binary mode keeps the CRLF record endings
  // byte for byte.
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
  // isolation_level=None makes Python send BEGIN IMMEDIATE as written, so the write lock is taken
  // at once. "locked" is printed only after that. The lock is held for half a second and then
  // rolled back, so the holder itself writes nothing.
  auto holder = std::make_unique<testing_e2e::Child>(
      std::vector<std::string>{"/usr/bin/python3", "-c",
                               "import sqlite3, sys, time\n"
                               "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                               "db.execute('BEGIN IMMEDIATE')\n"
                               "print('locked', flush=True)\n"
                               "time.sleep(0.5)\n"
                               "db.execute('ROLLBACK')\n",
                               store});
  // Waiting for "locked" guarantees the lock is already held when the caller goes on to start its
  // own write.
  EXPECT_TRUE(holder->ReadUntil("locked"));
  return holder;
}

// The parameter picks when the lock is taken: false takes it before the conversion starts, true
// takes it from inside the conversion's busy callback.
class SecondRun : public StorePromises, public testing::WithParamInterface<bool> {};

TEST_P(SecondRun, InTheSameWindowWaitsForAnotherWriterAndKeepsWhatItCounts) {
  const bool during_import = GetParam();
  Convert(WriteExport("one.txt", Notes("one", 5)));
  ASSERT_EQ(ui_.events.back(), "Information: Conversion completed. 5 items converted.");

  testing_e2e::HookedUi ui;
  std::unique_ptr<testing_e2e::Child> holder;
  // When the parameter is false, the second conversion starts with the lock already taken by
  // another program.
  if (!during_import) holder = HoldTheLock(store_path_);
  // Busy callbacks can come with other captions. Only the first caption containing "Converting to
  // Halvory" starts the holder, and the !holder check stops a second start.
  ui.on_busy = [&](std::string_view caption) {
    if (during_import && !holder &&
        caption.find("Converting to Halvory") != std::string_view::npos) {
      holder = HoldTheLock(store_path_);
    }
  };
  ui.file_box = WriteExport("two.txt", Notes("two", 5));
  conversion::ConvertFile(*state_, ui);
  // In the true case this proves the import did report the expected busy caption. Without it, no
  // lock would have been taken.
  ASSERT_TRUE(holder);
  // An exit of 0 means the holder reached its ROLLBACK, so its half-second hold ran to the end
  // while the conversion waited.
  EXPECT_EQ(holder->Wait(), 0);
  EXPECT_EQ(ui.events.back(), "Information: Conversion completed. 5 items converted.");
  // The first run's five items stay, and the second run's five follow them in file order.
  EXPECT_THAT(Subjects(Items()), ElementsAre("one 1", "one 2", "one 3", "one 4", "one 5", "two 1",
                                             "two 2", "two 3", "two 4", "two 5"));
  ExpectOnlyTheStoreIn(dir_.path());
}

// Names the two instances after when the lock is taken, for readable test names.
INSTANTIATE_TEST_SUITE_P(LockTaken, SecondRun, testing::Values(false, true), [](const auto& info) {
  return std::string(info.param ? "DuringTheImport" : "BeforeTheClick");
});

// Another program in the middle of a write: it holds the store's write lock, with a change of
// its own, until told to commit.
std::unique_ptr<testing_e2e::Child> HoldTheLockUntilTold(const std::string& store) {
  // Unlike HoldTheLock, this holder makes an insert of its own and blocks on a line from stdin
  // before COMMIT. The test thus decides exactly when the lock ends, and whether the holder's
  // account ever becomes visible.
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
  // /proc/<pid>/syscall starts with the number of the system call the process is blocked in. Text
  // that is not such a number, for example while the process runs, matches neither sleep call.
  const std::string syscall_file = "/proc/" + std::to_string(child.pid()) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Checks again until the child ends or a minute passes. sched_yield between reads gives the
  // child CPU time to reach its wait.
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    long number = -1;
    std::ifstream(syscall_file) >> number;
    // Both numbers are accepted because a sleep can reach the kernel through either call.
    if (number == SYS_nanosleep || number == SYS_clock_nanosleep) return true;
    ::sched_yield();
  }
  return false;
}

struct WritingCommand {
  const char* name;
  std::vector<std::string> args;
  // Compared with the command's whole output, stderr included, once the lock is released.
  std::string done;  // what it prints once it had its turn
};

// Makes gtest print just the case name in test names and failure messages, rather than the
// struct's raw bytes.
void PrintTo(const WritingCommand& command, std::ostream* out) { *out << command.name; }

class EveryWriterWaitsItsTurn : public StorePromises,
                                public testing::WithParamInterface<WritingCommand> {
 protected:
  void SetUp() override {
    // Every case sees the same accounts: bob and carol, plus a grant from bob to erin. Remove
    // carol and Revoke erin therefore have something to undo. Any setup command that fails stops
    // the test.
    StorePromises::SetUp();
    for (const std::vector<std::string>& setup :
         {std::vector<std::string>{"accounts", "add", "bob"},
          {"accounts", "add", "carol"},
          {"grant", "bob", "--to", "erin"}}) {
      ASSERT_EQ(Cli(setup).exit_code, 0);
    }
  }

  std::unique_ptr<testing_e2e::Child> Start() {
    // The shell execs the CLI, so the Child's pid becomes the CLI's own, which WaitsItsTurn
    // inspects through /proc. 2>&1 sends error messages into the same stream ReadLine reads. "$0"
    // is HALVORY_CLI and "$@" the case's arguments.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", HALVORY_CLI};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return std::make_unique<testing_e2e::Child>(argv);
  }

  std::string Output(testing_e2e::Child& child) {
    // Reads lines until ReadLine returns none and puts a newline back after each one, so the
    // result compares exactly with the expected text.
    std::string out;
    while (std::optional<std::string> line = child.ReadLine()) out += *line + "\n";
    return out;
  }
};

TEST_P(EveryWriterWaitsItsTurn, AndWritesOnceTheOtherProgramCommits) {
  // A one-hour busy timeout, so the command can only end by getting its turn, never by giving up.
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "3600000");
  std::unique_ptr<testing_e2e::Child> holder = HoldTheLockUntilTold(store_path_);
  std::unique_ptr<testing_e2e::Child> command = Start();
  // The holder is told to commit only after the command has been seen asleep in its busy wait.
  // This proves the command actually met the lock instead of running before or after it.
  EXPECT_TRUE(WaitsItsTurn(*command));
  holder->WriteLine("commit");
  EXPECT_EQ(holder->Wait(), 0);
  // Only the command's success line: no busy message is printed while it waits.
  EXPECT_EQ(Output(*command), GetParam().done);
  EXPECT_EQ(command->Wait(), 0);
}

TEST_P(EveryWriterWaitsItsTurn, AndSaysHowLongItWaitedWhenItsTurnNeverCame) {
  // A timeout of 1000 ms is what makes the message below read "1 second".
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  // A snapshot of the accounts before the attempt, for the final comparison.
  const std::string accounts = Cli({"accounts", "--format", "jsonl"}).out;
  std::unique_ptr<testing_e2e::Child> holder = HoldTheLockUntilTold(store_path_);
  std::unique_ptr<testing_e2e::Child> command = Start();
  // The message names subcommands of accounts by both words, e.g. "accounts remove". Grant and
  // revoke are named by the first word alone.
  const std::string name =
      GetParam().args[0] == "accounts" ? "accounts " + GetParam().args[1] : GetParam().args[0];
  EXPECT_EQ(Output(*command), "halvory " + name + ": Cannot write to the store " + store_path_ +
                                  ": another program kept it locked for 1 second\n");
  // Exit code 1 when the turn never came.
  EXPECT_EQ(command->Wait(), 1);
  holder->Kill();  // its change is never committed
  // The holder's insert was never committed and the command gave up, so the listing must match the
  // snapshot byte for byte.
  EXPECT_EQ(Cli({"accounts", "--format", "jsonl"}).out, accounts);
}

// One case per writing command. Each expected line names the account the command acts on.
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
    // mount needs privilege. Where it is refused, the test is skipped rather than failed.
    StorePromises::SetUp();
    small_ = dir_.File("small");
    std::filesystem::create_directories(small_);
    if (::mount("tmpfs", small_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    // Recorded so that TearDown unmounts only a file system this fixture mounted.
    mounted_ = true;
  }
  void TearDown() override {
    // The session's store is closed first: a file still open on the tmpfs would keep umount from
    // succeeding.
    state_.reset();
    if (mounted_) ::umount(small_.c_str());
    StorePromises::TearDown();
  }
  std::string small_;
  bool mounted_ = false;
};

TEST_F(FullStore, TheRunEndsWithTheStoresFailureAndTheCountOfWhatItKept) {
  const std::string store = small_ + "/halvory.db";
  // Points the session's store at the 1 MiB file system for this test's scope.
  testing_halvory::ScopedEnv env("HALVORY_STORE", store);
  // 4 KiB of notes a record: a few hundred records fill the file system.
  Convert(WriteExport("big.txt", Notes("big", 400, "\r\n" + std::string(4096, 'x'))));
  // 400 records of about 4 KiB each come to roughly 1.6 MiB, more than the 1 MiB file system
  // holds, so the run must fail partway.
  ASSERT_FALSE(ui_.events.empty());
  const std::string box = ui_.events.back();
  const std::string expected_start = "error box: Cannot write to the store " + store +
                                     ": No space left on device; the store holds ";
  ASSERT_TRUE(box.starts_with(expected_start)) << box;
  // stoul reads the digits right after the fixed start and stops at the space. For example,
  // "...the store holds 213 items of this run" gives 213. The exact match below then checks the
  // singular or plural wording.
  const std::size_t kept = std::stoul(box.substr(expected_start.size()));
  EXPECT_EQ(box, expected_start + std::to_string(kept) + (kept == 1 ? " item" : " items") +
                     " of this run");
  state_.reset();  // the session ends, as when the window closes
  // A fresh read-only handle, opened after the session ended, shows what actually reached the
  // file, not a view cached by the session.
  halvory::Store reader(store, halvory::Store::OpenMode::kReadOnly);
  std::vector<halvory::Item> items = reader.Items(reader.FindAccount(kUser).value().id);
  ASSERT_EQ(items.size(), kept);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The kept items must be exactly the first ones of the export, in order, with none skipped and
    // none changed.
    EXPECT_EQ(items[i].subject, "big " + std::to_string(i + 1));
    EXPECT_TRUE(items[i].on_calendar);
  }
  // Even on a full file system, no temporary file may be left beside the store.
  ExpectOnlyTheStoreIn(small_);
}

// The soundness of a store, as SQLite's own check gives it.
std::string IntegrityOf(const std::string& store) {
  // A failure to open or read the store is returned as its message, so the EXPECT shows it instead
  // of the test aborting.
  try {
    return testing_halvory::RawDb(store).Text("PRAGMA integrity_check");
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST_F(FullStore, ANewStoreIsWholeOrNotThere) {
  const std::string store = small_ + "/s.db";
  testing_halvory::ScopedEnv env("HALVORY_STORE", store);
  // Fills the file system, then gives back as much as each round leaves free.
  const std::string filler = small_ + "/filler";
  // The filler file takes up the whole file system. full ends as the number of bytes the file
  // system accepted before write returned 0 or failed.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  off_t full = 0;
  for (ssize_t wrote; (wrote = ::write(fd, block.data(), block.size())) > 0;) full += wrote;
  int refused = 0, made = 0;
  // Each round leaves `free` bytes for the command: 0, 4 KiB, 8 KiB and so on up to 160 KiB, which
  // makes 41 rounds.
  for (off_t free = 0; free <= 160 * 1024; free += 4096) {
    SCOPED_TRACE(std::to_string(free / 1024) + " KiB free");
    // Shrinking the filler to full - free gives the room back, so exactly `free` bytes are
    // available while the command runs.
    ASSERT_EQ(::ftruncate(fd, full - free), 0);
    const testing_halvory::ProcessResult added = Cli({"accounts", "add", "bob"});
    // The space is freed right after the command, so the checks, listings and cleanup below cannot
    // fail for lack of room.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    // Two outcomes are allowed: no store file at all with the exact error below, or a file that
    // passes SQLite's check and can be listed.
    if (!std::filesystem::exists(store)) {
      ++refused;
      EXPECT_EQ(added.exit_code, 1);
      EXPECT_EQ(added.err, "halvory accounts add: Cannot open the store " + store +
                               ": cannot create it in the folder " + small_ +
                               ": No space left on device\n");
    } else {
      ++made;
      EXPECT_EQ(IntegrityOf(store), "ok") << added.err;
      const testing_halvory::ProcessResult listed = Cli({"accounts"});
      EXPECT_EQ(listed.exit_code, 0) << listed.err;
      if (added.exit_code == 0) {
        EXPECT_THAT(listed.out, testing::HasSubstr("bob"));
      } else {
        // Made, then too little room to open it: said as the disk's, not as an I/O error.
        EXPECT_THAT(added.err, testing::EndsWith(": No space left on device\n"));
      }
    }
    // In every round, only the filler and the store's own files may exist, whatever the outcome.
    for (const std::string& name : FilesIn(small_)) {
      EXPECT_TRUE(name == "filler" || name == "s.db" || name == "s.db-wal" || name == "s.db-shm")
          << name;
    }
    // Clears the store for the next round. std::filesystem::remove returns false without throwing
    // when a name does not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store + suffix);
  }
  ::close(fd);
  // Both counts above zero show that the range of free space crossed the point where creating a
  // store starts to fit.
  EXPECT_GT(refused, 0);
  EXPECT_GT(made, 0);
}

struct RefusedDate {
  const char* name;
  // Also the number of items the box must report as kept.
  int before;  // records converted before the refused one
  std::string record;
  std::string box;
};

void PrintTo(const RefusedDate& row, std::ostream* out) { *out << row.name; }

class HalfItems : public StorePromises, public testing::WithParamInterface<RefusedDate> {};

TEST_P(HalfItems, AnItemWhosePutIsRefusedLeavesNothingAndTheBoxCountsTheOnesBefore) {
  // The export is `before` good notes, then the refused record, then a note "after" that must not
  // be kept.
  Convert(WriteExport(
      "cal.txt", Notes("before", GetParam().before) + GetParam().record + NoteRecord("after")));
  EXPECT_EQ(ui_.events.back(), "error box: " + GetParam().box);
  // While the box is up, another program finds what it counts, and only that.
  const testing_halvory::ProcessResult listed = Cli({"items", "--format", "jsonl"});
  // jsonl gives one line per item, so counting newlines counts the items another process sees.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), GetParam().before);
  std::vector<halvory::Item> items = Items();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(GetParam().before));
  // The last kept item is the last good note before the refused record.
  EXPECT_EQ(items.back().subject, "before " + std::to_string(GetParam().before));
  // Once the session ends, an export must hold nothing of the refused item.
  state_.reset();
  testing_halvory::ProcessResult exported = Cli({"export"});
  EXPECT_EQ(exported.exit_code, 0);
  EXPECT_EQ(exported.out.find("refused"), std::string::npos);
  ExpectOnlyTheStoreIn(dir_.path());
}

// Both records are appointments ("A") with eight fields. The boxes show the two-digit year
// expanded to 1999.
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
  // Builds the thing at the store's path, inside the test folder or not.
  std::function<std::string(testing_files::TempFolder&)> make;  // returns the path
  // The text expected after "Cannot open the store <path>: ".
  std::string reason;
};

class OnlyStoresAreOpened : public StorePromises, public testing::WithParamInterface<NotAStore> {};

TEST_P(OnlyStoresAreOpened, RefusedUnchangedWithNothingBesideIt) {
  // The test folder is passed so that made files land inside it. The /dev cases ignore it and
  // return a path outside.
  const std::string path = GetParam().make(dir_);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Only regular files are read and compared by bytes. Opening a FIFO for reading would block
  // without a writer, so devices, FIFOs and folders are compared only by the names in their
  // folder.
  const bool regular = S_ISREG(before.st_mode);
  const std::string bytes = regular ? ReadFile(path) : "";
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::set<std::string> files = FilesIn(folder);
  // Its journal files too, where another program left them.
  const std::map<std::string, std::string> contents =
      regular ? ContentsOf(folder) : std::map<std::string, std::string>{};
  testing_halvory::ScopedEnv env("HALVORY_STORE", path);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"accounts", "add", "x"}, {"accounts"}, {"items"}, {"export"}}) {
    // "accounts add" for the three-word command, otherwise the first word alone. For example,
    // {"accounts"} gives "accounts".
    const std::string name = command[0] + (command.size() > 2 ? " " + command[1] : "");
    SCOPED_TRACE(name);
    testing_halvory::ProcessResult result = Cli(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "halvory " + name + ": Cannot open the store " + path + ": " +
                              GetParam().reason + "\n");
    if (regular) {
      EXPECT_EQ(ReadFile(path), bytes);
      EXPECT_TRUE(ContentsOf(folder) == contents) << "a file beside it changed";
    }
    EXPECT_EQ(FilesIn(folder), files);
  }
  // The window says it cannot reach the store, and keeps nothing.
  Convert(WriteExport("cal.txt", Notes("n", 2)));
  EXPECT_THAT(ui_.events, testing::Contains("Error: Unable to access Halvory!"));
  if (regular) {
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(ContentsOf(folder) == contents) << "a file beside it changed";
  }
  EXPECT_EQ(FilesIn(folder), files);
}

std::string Fifo(testing_files::TempFolder& dir) {
  const std::string path = dir.File("fifo.db");
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string Database(testing_files::TempFolder& dir, const std::vector<std::string>& setup) {
  const std::string path = dir.File("other.db");
  testing_halvory::RawDb db(path);
  for (const std::string& statement : setup) db.Run(statement);
  return path;
}

// Another program's database as that program leaves it when it is killed: python3's sqlite3,
// ended without closing its connection, which leaves the journal file of that suffix beside it.
std::string KilledProgramsDatabase(testing_files::TempFolder& dir, const std::string& script,
                                   const std::string& journal_suffix) {
  // os._exit skips Python's cleanup, so the connection is never closed and its journal stays as
  // written. file_size throws if the journal is missing, and the check requires it to hold data.
  const std::string path = dir.File("other.db");
  const testing_halvory::ProcessResult made =
      testing_halvory::RunProcess({"/usr/bin/python3", "-c",
                                   "import os, sqlite3, sys\n"
                                   "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n" +
                                       script + "os._exit(0)\n",
                                   path});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_GT(std::filesystem::file_size(path + journal_suffix), 0u);
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlyStoresAreOpened,
    testing::Values(
        NotAStore{"DevNull", [](auto&) { return std::string("/dev/null"); },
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
                  [](auto& dir) { return Database(dir, {"CREATE TABLE songs (title TEXT)"}); },
                  "the file is a database of some other kind, not a store"},
        NotAStore{"AnotherProgramsJournaledDatabase",
                  [](auto& dir) {
                    return Database(
                        dir, {"PRAGMA journal_mode = WAL", "CREATE TABLE songs (title TEXT)"});
                  },
                  "the file is a database of some other kind, not a store"},
        NotAStore{"AnotherProgramsDatabaseWithItsLogNotCheckpointed",
                  [](auto& dir) {
                    // In WAL mode, the table and row stay in the -wal file, which nothing
                    // checkpoints before the process ends.
                    return KilledProgramsDatabase(
                        dir,
                        "db.execute('PRAGMA journal_mode = WAL')\n"
                        "db.execute('CREATE TABLE songs (title TEXT)')\n"
                        "db.execute(\"INSERT INTO songs VALUES ('in the log')\")\n",
                        "-wal");
                  },
                  "the file is a database of some other kind, not a store"},
        NotAStore{"AnotherProgramsDatabaseWithAHotJournal",
                  [](auto& dir) {
                    // With a one-page cache, the large update cannot stay in memory. SQLite writes
                    // changed pages to the database during the open transaction, which leaves a
                    // rollback journal needed to undo them.
                    return KilledProgramsDatabase(
                        dir,
                        "db.execute('CREATE TABLE songs (title TEXT)')\n"
                        "db.execute('BEGIN')\n"
                        "for i in range(400):\n"
                        "    db.execute('INSERT INTO songs VALUES (?)', ('x' * 1000,))\n"
                        "db.execute('COMMIT')\n"
                        "db.execute('PRAGMA cache_size = 1')\n"
                        "db.execute('BEGIN')\n"
                        "db.execute(\"UPDATE songs SET title = title || 'y'\")\n",
                        "-journal");
                  },
                  "the file is a database of some other kind, not a store"},
        NotAStore{"AnEmptyDatabase",
                  [](auto& dir) { return Database(dir, {"PRAGMA user_version = 0"}); },
                  "the file is an empty database, not a store"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorePromises, ReadCommandsChangeNoByteOfTheStore) {
  // The store gets an account and three items before its bytes are recorded.
  ASSERT_EQ(Cli({"accounts", "add", "tester"}).exit_code, 0);
  Convert(WriteExport("cal.txt", Notes("n", 3)));
  state_.reset();  // the window closes: the store is checkpointed and its journal gone
  // The bytes after the window closed are the baseline that every read command must leave exactly
  // as they are.
  const std::string bytes = ReadFile(store_path_);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"accounts"},
                                                  {"items"},
                                                  {"items", "--format", "json"},
                                                  {"export"}}) {
    SCOPED_TRACE(command[0]);
    EXPECT_EQ(Cli(command).exit_code, 0);
    EXPECT_EQ(ReadFile(store_path_), bytes);
    // No journal files where there were none.
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"halvory.db"});
  }
}

TEST_F(StorePromises, ReadCommandsLeaveTheLogOfAKilledConverterAsTheyFoundIt) {
  constexpr int kRecords = 300;
  ASSERT_EQ(Cli({"accounts", "add", "tester"}).exit_code, 0);
  // The converter is killed once it reports completion. The non-empty log checked below shows that
  // its commits are still in the write-ahead log and not in the store file.
  testing_e2e::Child converter(
      {CONVERT_DRIVER, "--hold-boxes", WriteExport("cal.txt", Notes("n", kRecords))});
  ASSERT_TRUE(converter.ReadUntil("Information: Conversion completed."));
  converter.Kill();
  const std::string bytes = ReadFile(store_path_);
  const std::string log = ReadFile(store_path_ + "-wal");
  ASSERT_FALSE(log.empty());
  for (const std::vector<std::string>& command : {std::vector<std::string>{"accounts"},
                                                  {"items"},
                                                  {"items", "--format", "jsonl"},
                                                  {"export"}}) {
    // Traced by the last argument, since the first word repeats across the items commands.
    SCOPED_TRACE(command.back());
    const testing_halvory::ProcessResult result = Cli(command);
    EXPECT_EQ(result.exit_code, 0);
    if (command.back() == "jsonl") {
      // All 300 items are visible to the read commands although they exist only in the log.
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), kRecords);
    }
    // Neither the store file nor its log may be checkpointed, truncated or removed by a read.
    EXPECT_TRUE(ReadFile(store_path_) == bytes) << "the store changed";
    EXPECT_TRUE(ReadFile(store_path_ + "-wal") == log) << "the log changed or is gone";
  }
}

// The names in a folder that a creation of its store names its new file by.
std::set<std::string> NewFilesIn(const std::string& folder) {
  // Matches every name of that form, including journals and files of another program.
  std::set<std::string> names;
  for (const std::string& name : FilesIn(folder)) {
    if (name.starts_with(".halvory.db.new-")) names.insert(name);
  }
  return names;
}

// Holds each open of a file in a folder until it is answered (fanotify's permission events), so
// that a test can kill the program that opens at the open it chooses.
class OpenGate {
 public:
  // FAN_CLASS_CONTENT is what permits FAN_OPEN_PERM events. FAN_EVENT_ON_CHILD extends the mark to
  // files directly inside the folder.
  explicit OpenGate(const std::string& folder)
      : fd_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    // Usually needs CAP_SYS_ADMIN. When initialising or marking fails, ready_ stays false and the
    // test skips.
    ready_ = fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                         AT_FDCWD, folder.c_str()) == 0;
  }
  ~OpenGate() {
    if (fd_ >= 0) ::close(fd_);  // lets every open still held go on
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // Lets every open go on until the nth of a file whose name ends as a new store's with suffix;
  // kills child there, before that open returns. False when none came (within a minute).
  bool KillAt(const std::string& suffix, int nth, testing_e2e::Child& child) {
    // Polls with a one-second timeout, so the deadline is checked even when no open comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int seen = 0;
    alignas(fanotify_event_metadata) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd poller{fd_, POLLIN, 0};
      if (::poll(&poller, 1, 1000) <= 0) continue;
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      bool killed = false;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
           FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
        std::error_code error;
        // Each event carries an fd for the opened file; its link in /proc/self/fd gives the file's
        // path.
        const std::filesystem::path opened =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(event->fd), error);
        const std::string file = opened.filename().string();
        // The length check requires exactly six characters between the prefix and the suffix. With
        // suffix "", this matches the new file itself and not its "-journal", since
        // ".halvory.db.new-" plus six characters is 22 characters long.
        const bool matches =
            file.starts_with(".halvory.db.new-") && file.ends_with(suffix) &&
            file.size() == std::string_view(".halvory.db.new-XXXXXX").size() + suffix.size();
        // Only matching opens are counted. The kill comes before this event is answered, so the
        // child dies inside its open.
        if (!killed && matches && ++seen == nth) {
          child.Kill();
          killed = true;
        }
        // Every event is answered ALLOW and its fd closed, the killed one included. An unanswered
        // permission event would leave the opener blocked.
        const fanotify_response answer{event->fd, FAN_ALLOW};
        (void)::write(fd_, &answer, sizeof answer);
        ::close(event->fd);
      }
      // Returns after the whole batch is answered, so no other process is left holding an open.
      if (killed) return true;
    }
    return false;
  }

 private:
  int fd_;
  bool ready_ = false;
};

// Where the first creation of a store is killed: at the nth open of its new file's name plus
// suffix.
struct KillPoint {
  const char* name;
  const char* suffix;
  int nth;
};

// Each case kills the store's first creation at a different open.
class KilledCreation : public StorePromises, public testing::WithParamInterface<KillPoint> {};

TEST_P(KilledCreation, LeavesNothingOnceTheStoreIsNextOpened) {
  const std::string folder = dir_.File("new");
  // A fresh folder holding no store, so the command below is the store's first creation.
  std::filesystem::create_directories(folder);
  // Another program's file under a name of that form stays.
  testing_files::WriteFile(folder + "/.halvory.db.new-Theirs", "not a store");
  testing_halvory::ScopedEnv env("HALVORY_STORE", folder + "/halvory.db");
  {
    // The gate lives in this block only. Its end releases any held opens before the next command,
    // which would otherwise block on its own opens.
    OpenGate gate(folder);
    if (!gate.ready()) GTEST_SKIP() << "cannot hold opens here (fanotify)";
    testing_e2e::Child creator({HALVORY_CLI, "accounts", "add", "first"});
    ASSERT_TRUE(gate.KillAt(GetParam().suffix, GetParam().nth, creator));
  }
  // The other program's file counts as one, so more than one means the kill left at least one file
  // of its own.
  ASSERT_GT(NewFilesIn(folder).size(), 1u) << "the kill left nothing to clean";

  const testing_halvory::ProcessResult next = Cli({"accounts", "add", "next"});
  // The next writer succeeds despite the leftovers.
  EXPECT_EQ(next.exit_code, 0) << next.err;
  // The next writer removes the killed run's files and keeps the other program's, bytes and all.
  EXPECT_EQ(NewFilesIn(folder), std::set<std::string>{".halvory.db.new-Theirs"});
  EXPECT_EQ(ReadFile(folder + "/.halvory.db.new-Theirs"), "not a store");
  EXPECT_THAT(Cli({"accounts"}).out, testing::HasSubstr("next"));
}

// The new file's second open, and the first and second opens of its journal.
INSTANTIATE_TEST_SUITE_P(Moments, KilledCreation,
                         testing::Values(KillPoint{"AsSQLiteOpensItsNewFile", "", 2},
                                         KillPoint{"AsItsJournalIsMade", "-journal", 1},
                                         KillPoint{"AsItsJournalIsOpenedAgain", "-journal", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorePromises, AStoreWhosePathIsTooLongLeavesNoFolders) {
  std::string path = dir_.path();
  while (path.size() < 4400) path += "/" + std::string(200, 'd');
  path += "/halvory.db";
  testing_halvory::ScopedEnv env("HALVORY_STORE", path);
  const testing_halvory::ProcessResult added = Cli({"accounts", "add", "bob"});
  EXPECT_EQ(added.exit_code, 1);
  // The text is the system's message for an over-long name.
  EXPECT_EQ(added.err,
            "halvory accounts add: Cannot open the store " + path + ": File name too long\n");
  // None of the path's folders may have been created in the test folder.
  EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{});
}

TEST_F(StorePromises, AStoreMadeBeforeStoresCarriedAnIdOpensAndGetsItFromItsFirstWriter) {
  {
    // A store made with the older schema, in WAL mode, before the store carried an id.
    testing_halvory::RawDb db(store_path_);
    db.Run("PRAGMA journal_mode = WAL");
    db.RunScript(halvory::kAutoincrementStoreSchema);
  }
  // Its last commit is still in its log, as a converter killed after its box leaves it.
  const testing_halvory::ProcessResult added = testing_halvory::RunProcess(
      {"/usr/bin/python3", "-c",
       "import os, sqlite3, sys\n"
       "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
       "db.execute(\"INSERT INTO account (name, kind) VALUES ('earlier', 'user')\")\n"
       "os._exit(0)\n",
       store_path_});
  // os._exit leaves the account named earlier in the log, uncheckpointed, much as a killed
  // converter leaves its last commit.
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // Opens a fresh connection on each call, so it reads the id as it stands now.
  auto application_id = [this] {
    return testing_halvory::RawDb(store_path_).Text("PRAGMA application_id");
  };
  const testing_halvory::ProcessResult listed = Cli({"accounts"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_THAT(listed.out, testing::HasSubstr("earlier"));
  // A read command must see the logged account without writing the id.
  EXPECT_EQ(application_id(), "0") << "a read command wrote";
  EXPECT_EQ(Cli({"accounts", "add", "later"}).exit_code, 0);
  // The first write command sets the id.
  EXPECT_EQ(application_id(), std::to_string(0x48616C76));
  EXPECT_THAT(Cli({"accounts"}).out, testing::HasSubstr("later"));
}

// The peak memory, in KiB, of halvory run with args, its output thrown away.
long PeakKibOf(const std::vector<std::string>& args) {
  // const_cast only fits execv's signature. The pointers point into args, which outlives the
  // child's exec.
  std::vector<char*> argv = {const_cast<char*>(HALVORY_CLI)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    // Output goes to /dev/null. Exit 126 means the redirect failed and 127 that exec failed, and
    // either fails the check below.
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 returns this child's resource use. On Linux, ru_maxrss is its peak resident size in
  // kilobytes.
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
  // Adds quarantine_size_mb=0 to any existing options, joined with a colon, so freed memory is not
  // held back and the peaks compare fairly.
  testing_halvory::ScopedEnv sanitizer(
      "ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=0");
  const long jsonl = PeakKibOf({"items", "--format", "jsonl"});
  const long table = PeakKibOf({"items"});
  // The table may peak at no more than 1.5 times the JSON lines peak. For example, 40000 KiB for
  // JSON lines allows up to 60000 KiB.
  EXPECT_LE(table, jsonl + jsonl / 2)
      << "table " << table << " KiB, JSON lines " << jsonl << " KiB";
}

TEST_F(StorePromises, EightFirstUsersOfANewStoreAllGetIn) {
  // Twenty rounds, each in a folder that does not exist yet, so every round races on a store's
  // first creation.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string folder = dir_.File("new-" + std::to_string(round));
    testing_halvory::ScopedEnv env("HALVORY_STORE", folder + "/halvory.db");
    std::vector<std::unique_ptr<testing_e2e::Child>> children;
    for (int i = 0; i < 8; ++i) {
      children.push_back(std::make_unique<testing_e2e::Child>(
          std::vector<std::string>{HALVORY_CLI, "accounts", "add", "user" + std::to_string(i)}));
    }
    // All eight concurrent first users must succeed, none refused by another's creation.
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
    halvory::Store store(folder + "/halvory.db", halvory::Store::OpenMode::kReadOnly);
    // A read-only handle finds all eight accounts, so no creation overwrote another's.
    EXPECT_EQ(store.Accounts().size(), 8u);
    ExpectOnlyTheStoreIn(folder);
  }
}

}  // namespace

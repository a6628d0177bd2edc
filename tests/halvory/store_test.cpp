/*
 * Tests the SQLite store beneath the automation session: where its file goes, how opening fails
 * and what it says, and how writes are grouped and committed. Items are written in groups, and the
 * tests show them committed when a group is full or old, when the session rests or ends, or before
 * a failing call reports its count. Until then another connection, opened here through RawDb, sees
 * none of them. Other tests fork writers or hold locks from a second connection to check
 * snapshots, busy timeouts, survival of a kill, id order and uid uniqueness. Every error names the
 * store path and, for writes, how many of this run's items the store holds.
 */
#include "halvory/sqlite/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "halvory/sqlite/schema.h"
#include "halvory/store_location.h"
#include "server_fixture.h"

namespace testing_halvory {
namespace {

using groupware::Variant;
using testing_files::WriteFile;
using Clock = std::chrono::steady_clock;

using StoreTest = ServerTest;

// The busy timeout of the tests that wait for it to run out.
constexpr int kShortTimeoutMs = 1500;

struct PathCase {
  const char* name;
  std::optional<std::string> store, data_home, home;
  std::string expected;
};

class StorePath : public testing::TestWithParam<PathCase> {};

// Each variable is set or cleared as its case gives, then StorePath is read.
TEST_P(StorePath, FollowsTheEnvironment) {
  const PathCase& c = GetParam();
  ScopedEnv store("HALVORY_STORE", c.store);
  ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
  ScopedEnv home("HOME", c.home);
  EXPECT_EQ(halvory::StorePath(), c.expected);
}

// HALVORY_STORE wins when set and non-empty. Otherwise XDG_DATA_HOME/halvory/halvory.db is used if
// that variable is absolute and non-empty, else HOME/.local/share/halvory/halvory.db.
INSTANTIATE_TEST_SUITE_P(
    Rule, StorePath,
    testing::Values(
        PathCase{"StoreVariableWins", "/srv/cal.db", "/data", "/home/u", "/srv/cal.db"},
        PathCase{"DataHome", std::nullopt, "/data", "/home/u", "/data/halvory/halvory.db"},
        PathCase{"EmptyStoreVariableIsUnset", "", "/data", "/home/u", "/data/halvory/halvory.db"},
        PathCase{"HomeWithoutDataHome", std::nullopt, std::nullopt, "/home/u",
                 "/home/u/.local/share/halvory/halvory.db"},
        PathCase{"EmptyDataHome", std::nullopt, "", "/home/u",
                 "/home/u/.local/share/halvory/halvory.db"},
        PathCase{"RelativeDataHomeIsIgnored", std::nullopt, "data", "/home/u",
                 "/home/u/.local/share/halvory/halvory.db"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Login with no HALVORY_STORE creates every missing folder down to data/deeper/halvory. It opens
// the file in WAL mode, stamps kSchemaVersion in user_version and records tester as a user
// account.
TEST_F(StoreTest, LoginCreatesTheDefaultStoreAsAVersionedWalDatabase) {
  ScopedEnv store("HALVORY_STORE", std::nullopt);
  ScopedEnv data_home("XDG_DATA_HOME", dir_.File("data/deeper"));
  (void)SignedIn();
  std::string path = dir_.File("data/deeper/halvory/halvory.db");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  RawDb db(path);
  EXPECT_EQ(db.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.Text("PRAGMA user_version"), std::to_string(halvory::Store::kSchemaVersion));
  EXPECT_EQ(db.Text("SELECT kind FROM account WHERE name = ?1", {"tester"}), "user");
}

TEST_F(StoreTest, ItemsNeedAnExistingAccount) {
  try {
    // Account 9999 does not exist. The failure may come at the put or only when Rest commits, so
    // both calls sit inside the try.
    Store().SetText(Store().AddItem(9999, kNote), halvory::TextField::kSubject, "orphan");
    Store().Rest();
    FAIL() << "an item without an account was stored";
  } catch (const halvory::StoreError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write to the store " + store_path_ +
                  ": the calendar's account is no longer in the store; the store holds 0 items "
                  "of this run");
  }
}

// Only user accounts may sign in; a resource named by HALVORY_USER is refused by name.
TEST_F(StoreTest, AResourceCannotSignIn) {
  Store().AddAccount("Room 4", halvory::AccountKind::kResource);
  ScopedEnv user("HALVORY_USER", "Room 4");
  EXPECT_EQ(ErrorOf([] { (void)SignedIn(); }),
            "Room 4 is a resource account; only a user can sign in");
}

// A relative store path gets every folder it names, the first one too, whatever the length of
// its name; the check before a conversion judges it as the open makes it.
TEST_F(StoreTest, ARelativePathGetsEveryFolderItNames) {
  // Restores the working folder when the test ends, whether or not an expectation failed.
  struct Back {
    std::filesystem::path to = std::filesystem::current_path();
    ~Back() { std::filesystem::current_path(to); }
  } back;
  // Relative paths below resolve inside the fixture's folder.
  std::filesystem::current_path(dir_.path());
  for (const char* path : {"a/b/halvory.db", "cd/e/halvory.db"}) {
    SCOPED_TRACE(path);
    EXPECT_NO_THROW(halvory::Store::CheckSignIn(path, "tester"));
    EXPECT_NO_THROW(halvory::Store(path, halvory::Store::OpenMode::kCreate));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File(path)));
  }
}

// A store file that Login cannot use, made by setup in a fresh folder; the error must name it.
struct BadStore {
  const char* name;
  std::function<std::string(const testing_files::TempFolder&)> setup;  // returns the store path
  std::string reason;
};

class UnusableStore : public ServerTest, public testing::WithParamInterface<BadStore> {};

TEST_P(UnusableStore, FailsLoginNamingTheFileAndTheReason) {
  // setup builds the bad file in the fixture's folder and returns its path.
  std::string path = GetParam().setup(dir_);
  ScopedEnv store("HALVORY_STORE", path);
  std::string reason = GetParam().reason;
  // $DIR stands for the test folder; each reason holds it at most once, so one replacement is
  // enough.
  if (auto at = reason.find("$DIR"); at != std::string::npos) reason.replace(at, 4, dir_.path());
  EXPECT_EQ(ErrorOf([] { (void)SignedIn(); }), "Cannot open the store " + path + ": " + reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableStore,
    testing::Values(BadStore{"FolderIsAFile",
                             [](const testing_files::TempFolder& d) {
                               WriteFile(d.File("plain"), "x");
                               return d.File("plain/halvory.db");
                             },
                             "cannot create the folder $DIR/plain: Not a directory"},
                    BadStore{"StoreIsAFolder",
                             [](const testing_files::TempFolder& d) {
                               // A folder where the store file should be.
                               mkdir(d.File("folder.db").c_str(), 0700);
                               return d.File("folder.db");
                             },
                             "it is a folder, not a store file"},
                    BadStore{"NotADatabase",
                             [](const testing_files::TempFolder& d) {
                               // A plain text file of 4096 bytes.
                               WriteFile(d.File("notes.txt"), std::string(4096, 'n'));
                               return d.File("notes.txt");
                             },
                             "the file is not a store (it is no SQLite database)"},
                    BadStore{"SomeOtherDatabase",
                             [](const testing_files::TempFolder& d) {
                               // A real SQLite file holding only an unrelated table.
                               RawDb(d.File("other.db")).Run("CREATE TABLE songs (title TEXT)");
                               return d.File("other.db");
                             },
                             "the file is a database of some other kind, not a store"},
                    BadStore{"NewerSchema",
                             [](const testing_files::TempFolder& d) {
                               // user_version 3 marks a schema newer than the 2 this build knows.
                               RawDb(d.File("new.db")).Run("PRAGMA user_version = 3");
                               return d.File("new.db");
                             },
                             "it was written by a newer halvory (schema 3, this one knows 2)"}),
    [](const testing::TestParamInfo<BadStore>& info) { return std::string(info.param.name); });

// The session's own reads see its items at once, but another connection sees none until
// BringToRest commits the group. The second note has no body and no OnCalendar, hence its - and 0.
TEST_F(StoreTest, ItemsReachOtherConnectionsWholeWhenTheSessionRests) {
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  RawDb other(store_path_);  // as another process sees the store
  Variant item = AddItem(account, kAppointment);
  Put(item, "subject", "whole");
  Put(item, "BodyText", "body");
  // This process reads its own item at once.
  ASSERT_EQ(ItemsOf("tester").size(), 1u);
  EXPECT_EQ(ItemsOf("tester")[0].subject, "whole");
  groupware::PutProperty(item, "OnCalendar", true);
  item.Clear();
  Put(AddItem(account, kNote), "subject", "second");
  // Neither item has reached the file for another connection, though this process already read the
  // first.
  EXPECT_EQ(other.Text("SELECT count(*) FROM item"), "0");

  groupware::BringToRest(session);
  EXPECT_EQ(other.Text("SELECT group_concat(subject || '/' || ifnull(body, '-') || '/' || "
                       "on_calendar) FROM item"),
            "whole/body/1,second/-/0");
}

// Adds 2G+1 notes, G being kGroupItems. The last is still being made, so at most 2G are committed.
// The open group holds fewer than G, so more than G are.
TEST_F(StoreTest, AGroupCommitsAtTheLatestOnceItIsFull) {
  Variant account = Get(SignedIn(), "RootAccount");
  RawDb other(store_path_);
  constexpr long kItems = 2 * static_cast<long>(halvory::Store::kGroupItems);
  for (long i = 1; i <= kItems + 1; ++i) Put(AddItem(account, kNote), "subject", "n");
  // Groups may also close early, by their age: whatever the machine's speed, the open group
  // holds fewer than a full group's items.
  const long committed = std::stol(other.Text("SELECT count(*) FROM item"));
  EXPECT_GT(committed, kItems / 2);
  EXPECT_LE(committed, kItems);
  // Every committed row is whole, subject included.
  EXPECT_EQ(other.Text("SELECT count(*) FROM item WHERE subject IS NOT 'n'"), "0");
}

TEST_F(StoreTest, TheEndOfTheSessionCommitsTheOpenItem) {
  Variant session = SignedIn();
  Variant item = AddItem(Get(session, "RootAccount"), kTask);
  Put(item, "subject", "kept");
  RawDb other(store_path_);
  EXPECT_EQ(other.Text("SELECT count(*) FROM item"), "0");
  // Releasing the session ends it, and that commits the item still open.
  session.Clear();
  EXPECT_EQ(other.Text("SELECT subject FROM item"), "kept");
}

// Under WAL a reader inside a transaction keeps its one-row snapshot while the writer commits a
// second row. Only after COMMIT does it see both.
TEST_F(StoreTest, AReaderKeepsItsSnapshotWithoutHoldingUpTheWriter) {
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Put(AddItem(account, kAppointment), "subject", "before");
  groupware::BringToRest(session);
  RawDb reader(store_path_);
  // A plain BEGIN is deferred, so the snapshot is taken by the first SELECT below.
  reader.Run("BEGIN");
  EXPECT_EQ(reader.Text("SELECT count(*) FROM item"), "1");
  Put(AddItem(account, kTask), "subject", "during");
  groupware::BringToRest(session);
  // The writer did not wait for the read (a wait would have failed, as no one ends the read).
  EXPECT_EQ(reader.Text("SELECT count(*) FROM item"), "1");
  reader.Run("COMMIT");
  EXPECT_EQ(reader.Text("SELECT group_concat(subject) FROM item"), "before,during");
}

// A lock held for longer than the busy timeout fails the call, after the whole timeout, naming
// the store and the wait.
void ExpectBusyFailure(const std::function<void()>& call, const std::string& error) {
  // Besides the message, the elapsed time must reach the timeout, showing the call waited before
  // failing.
  auto started = Clock::now();
  EXPECT_EQ(ErrorOf(call), error);
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(kShortTimeoutMs));
}

TEST_F(StoreTest, LoginFailsClearlyWhileAnotherConnectionHoldsAnExclusiveLock) {
  // Creates the file and tester's account, then closes the fixture's store so the holder is the
  // only connection.
  Store().SignIn("tester");
  store_.reset();
  // The message states this 1500 ms timeout as 1.5 seconds.
  ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", std::to_string(kShortTimeoutMs));
  RawDb holder(store_path_);
  // Exclusive locking mode with a write transaction makes even the open at Login wait and fail,
  // not only writing.
  holder.Run("PRAGMA locking_mode = EXCLUSIVE");
  holder.Run("BEGIN EXCLUSIVE");
  holder.Run("INSERT INTO account (name, kind) VALUES ('holder', 'user')");
  ExpectBusyFailure([] { (void)SignedIn(); }, "Cannot open the store " + store_path_ +
                                                  ": another program kept it locked for 1.5 "
                                                  "seconds");
}

TEST_F(StoreTest, WritesFailClearlyWhileAnotherWriterHoldsTheLockThenGoOn) {
  // Two notes are committed by the rest before another connection takes the write lock.
  ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", std::to_string(kShortTimeoutMs));
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Variant item = AddItem(account, kNote);
  (void)AddItem(account, kNote);
  groupware::BringToRest(session);
  RawDb holder(store_path_);
  holder.Run("BEGIN EXCLUSIVE");
  const std::string locked = "Cannot write to the store " + store_path_ +
                             ": another program kept it locked for 1.5 seconds";
  // An add and a put each wait out the timeout and fail, reporting the two committed notes.
  ExpectBusyFailure([&] { (void)AddItem(account, kNote); },
                    locked + "; the store holds 2 items of this run");
  ExpectBusyFailure([&] { Put(item, "subject", "blocked"); },
                    locked + "; the store holds 2 items of this run");
  // Once the lock is gone, the same session and item go on: the blocked put lands, the second note
  // keeps no subject and a new note follows.
  holder.Run("ROLLBACK");

  Put(item, "subject", "after");
  Put(AddItem(account, kNote), "subject", "later");
  std::vector<halvory::Item> items = ItemsOf("tester");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].subject, "after");
  EXPECT_FALSE(items[1].subject);
  EXPECT_EQ(items[2].subject, "later");
}

// Reads the child's report lines until `count` of them have arrived, or the child ends.
std::vector<std::string> ReadReports(int fd, std::size_t count, std::string& pending) {
  std::vector<std::string> lines;
  // Gives up after 30 seconds in all; each poll waits at most a second so the deadline is checked.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (lines.size() < count && Clock::now() < deadline) {
    pollfd poller{fd, POLLIN, 0};
    // A timeout or an interrupted poll just loops.
    if (poll(&poller, 1, 1000) <= 0) continue;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    // End of file, once every write end is closed, or a read error ends the wait.
    if (got <= 0) break;
    // Bytes after the last newline stay in pending for the next call, so a line split across reads
    // is rebuilt.
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  return lines;
}

// Three rounds each fork a writer that adds items without end, and kill it after 9, 40 and 77
// report lines. Afterwards the file must pass integrity_check, every stored item must be complete,
// and every item reported as rested must be there.
TEST_F(StoreTest, AWriterKilledAtAnyMomentLeavesOnlyWholeItemsAndAllItRested) {
  std::vector<std::string> reports;
  for (std::size_t round_reports : {9u, 40u, 77u}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child keeps only the write end of the pipe.
      close(pipe_fds[0]);
      try {
        Variant session = SignedIn();
        Variant account = Get(session, "RootAccount");
        for (int n = 0;; ++n) {
          // The tag rides in the class name, so the check below recovers it by dropping the five
          // characters of "note ".
          std::string tag = std::to_string(getpid()) + "." + std::to_string(n);
          Variant item = AddItem(account, "note " + tag);
          // added is reported before the fields are set, so an item reported only as added may die
          // unfinished and need not be stored.
          dprintf(pipe_fds[1], "added %s\n", tag.c_str());
          Put(item, "subject", "subject " + tag);
          Put(item, "BodyText", std::string(3000, 'b'));
          groupware::PutProperty(item, "OnCalendar", true);
          item.Clear();
          // The session rests on every third item, and rested is reported only after BringToRest
          // returns, so those items must survive the kill.
          if (n % 3 == 2) {
            groupware::BringToRest(session);
            dprintf(pipe_fds[1], "rested %s\n", tag.c_str());
          }
        }
      } catch (...) {
      }
      // _exit ends the child without running the exit handlers it inherited from the parent's test
      // process.
      _exit(3);
    }
    // The parent drops its copy of the write end, or its reads after the kill would never reach
    // end of file.
    close(pipe_fds[1]);
    std::string pending;
    std::vector<std::string> lines = ReadReports(pipe_fds[0], round_reports, pending);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // What it wrote before it died still counts.
    std::vector<std::string> rest = ReadReports(pipe_fds[0], SIZE_MAX, pending);
    close(pipe_fds[0]);
    // The child's loop ends only by an exception, and such a stop would not test a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_GE(lines.size(), round_reports);
    reports.insert(reports.end(), lines.begin(), lines.end());
    reports.insert(reports.end(), rest.begin(), rest.end());
  }

  RawDb db(store_path_);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  std::vector<halvory::Item> items = ItemsOf("tester");
  std::map<std::string, const halvory::Item*> by_tag;
  for (const halvory::Item& item : items) {
    const std::string tag = item.class_name.substr(5);
    SCOPED_TRACE(tag);
    by_tag[tag] = &item;
    // Whatever moment the kill chose, nothing half-made.
    EXPECT_EQ(item.subject, "subject " + tag);
    EXPECT_EQ(item.body, std::string(3000, 'b'));
    EXPECT_TRUE(item.on_calendar);
  }
  for (const std::string& report : reports) {
    std::istringstream words(report);
    std::string step, tag;
    words >> step >> tag;
    // Only rested items are promised; one only added may have died before its rest.
    if (step == "rested") {
      EXPECT_TRUE(by_tag.count(tag)) << report;
    }
  }
}

// The text of the StoreError that call raises, or "(no error)".
std::string StoreErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const halvory::StoreError& error) {
    return error.what();
  }
  return "(no error)";
}

// The store refuses to write an item whose subject is "refused", as a full disk would refuse it.
void RefuseTheSubjectRefused(const std::string& store_path) {
  // Adds a trigger from another connection that aborts the insert of any item whose subject is
  // refused.
  RawDb(store_path)
      .Run(
          "CREATE TRIGGER refuse BEFORE INSERT ON item WHEN NEW.subject = 'refused' "
          "BEGIN SELECT RAISE(ABORT, 'the subject is refused'); END");
}

TEST_F(StoreTest, ARestKeepsTheWholeItemsAndRaisesTheOneItCouldNotWrite) {
  // SignIn creates the schema first, so the item table exists for the trigger.
  Store().SignIn("tester");
  RefuseTheSubjectRefused(store_path_);
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Put(AddItem(account, kNote), "subject", "one");
  Put(AddItem(account, kNote), "subject", "two");
  Put(AddItem(account, kNote), "subject", "refused");
  // The rest commits one and two, then raises the refused item with a count of 2.
  EXPECT_EQ(ErrorOf([&] { groupware::BringToRest(session); }),
            "Cannot write to the store " + store_path_ +
                ": the subject is refused; the store holds 2 items of this run");
  EXPECT_EQ(RawDb(store_path_).Text("SELECT group_concat(ifnull(subject, '-')) FROM item"),
            "one,two");
  // Nothing is left to fail: the next rest succeeds.
  groupware::BringToRest(session);
}

TEST_F(StoreTest, ADateThePutRefusesLeavesNoHalfItem) {
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Put(AddItem(account, kNote), "subject", "kept");
  Variant item = AddItem(account, kAppointment);
  Put(item, "subject", "half");
  // February 30 is refused. The count of 1 in the message is the note committed before it, and
  // half is dropped.
  EXPECT_EQ(ErrorOf([&] { Put(item, "StartDate", "2/30/1999 08:00"); }),
            "Not a valid date: 2/30/1999 08:00; the store holds 1 item of this run");
  // What the text counts is committed before it is read, though the group was still open.
  EXPECT_EQ(RawDb(store_path_).Text("SELECT group_concat(subject) FROM item"), "kept");
  groupware::BringToRest(session);
  // half never appears, either before the rest or after it.
  EXPECT_EQ(RawDb(store_path_).Text("SELECT group_concat(subject) FROM item"), "kept");
}

// An item read before it is finished is written then, and a put refused after that still takes
// all of it back.
TEST_F(StoreTest, AnItemReadBeforeItIsFinishedLeavesNothingWhenALaterPutIsRefused) {
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Put(AddItem(account, kNote), "subject", "kept");
  Variant item = AddItem(account, kAppointment);
  Put(item, "subject", "half");
  // Reading the items here is what writes half before it is finished.
  ASSERT_EQ(ItemsOf("tester").size(), 2u);
  EXPECT_EQ(ErrorOf([&] { Put(item, "StartDate", "2/30/1999 08:00"); }),
            "Not a valid date: 2/30/1999 08:00; the store holds 1 item of this run");
  // A new item after the refusal shows the session still writes.
  Put(AddItem(account, kNote), "subject", "after");
  groupware::BringToRest(session);
  EXPECT_EQ(RawDb(store_path_).Text("SELECT group_concat(subject) FROM item"), "kept,after");
}

// Ids ascend in the order items are added and are never given twice, whichever process adds
// them: a new store gives them after its last row, and one of the first schema, whose ids came by
// AUTOINCREMENT, is written as it was, after its sequence's last (41 here, as when items were
// taken out by hand), its sequence following.
struct IdCase {
  const char* name;
  bool first_schema;
  // The item ids, ascending and comma-joined.
  const char* ids;
  const char* sequence;  // the item's row of sqlite_sequence, or the error when it has none
};

class Ids : public ServerTest, public testing::WithParamInterface<IdCase> {};

TEST_P(Ids, AscendAcrossProcessesInBothSchemas) {
  // Builds the first schema by hand, its sequence at 41, before any session opens the file.
  if (GetParam().first_schema) {
    RawDb db(store_path_);
    db.Run("PRAGMA journal_mode = WAL");
    db.RunScript(halvory::kAutoincrementStoreSchema);
    db.Run("INSERT INTO sqlite_sequence (name, seq) VALUES ('item', 41)");
  }
  // Each post adds two notes and rests. It runs once here and once in a child, so ids must ascend
  // across processes: 1 to 4 in a new store, 42 to 45 in the first schema.
  const auto post = [] {
    Variant session = SignedIn();
    Variant account = Get(session, "RootAccount");
    for (int i = 0; i < 2; ++i) Put(AddItem(account, kNote), "subject", "one");
    groupware::BringToRest(session);
  };
  post();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      post();
    } catch (...) {
      // An exception becomes exit code 1, which the parent's status check catches.
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RawDb db(store_path_);
  EXPECT_EQ(db.Text("SELECT group_concat(id) FROM (SELECT id FROM item ORDER BY id)"),
            GetParam().ids);
  std::string sequence;
  try {
    sequence = db.Text("SELECT seq FROM sqlite_sequence WHERE name = 'item'");
  } catch (const std::exception& error) {
    sequence = error.what();
  }
  // A new store has no sqlite_sequence table, so the error text from the query is matched instead.
  EXPECT_NE(sequence.find(GetParam().sequence), std::string::npos) << sequence;
  // A first-schema store keeps user_version 1 after this run.
  EXPECT_EQ(db.Text("PRAGMA user_version"),
            GetParam().first_schema ? "1" : std::to_string(halvory::Store::kSchemaVersion));
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, Ids,
    testing::Values(IdCase{"NewStore", false, "1,2,3,4", "no such table: sqlite_sequence"},
                    IdCase{"FirstSchema", true, "42,43,44,45", "45"}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// Uids are unique by construction, from every writer: in a new store, which keeps no index of
// them, and in one made with a unique index on them, as stores were made before.
class Uids : public ServerTest, public testing::WithParamInterface<bool> {};

TEST_P(Uids, EveryItemGetsOneOfItsOwnFromEachOfTwoWriters) {
  Variant session = SignedIn();
  // When made, the unique index would abort any duplicate uid.
  if (GetParam()) RawDb(store_path_).Run("CREATE UNIQUE INDEX made_before ON item (uid)");
  Variant account = Get(session, "RootAccount");
  const auto post = [](const Variant& to, const char* subject) {
    for (int i = 0; i < 3; ++i) Put(AddItem(to, kNote), "subject", subject);
  };
  // The child signs in with its own session while the parent writes, so the two may write at the
  // same time.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      Variant own = SignedIn();
      post(Get(own, "RootAccount"), "child");
      groupware::BringToRest(own);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  post(account, "parent");
  groupware::BringToRest(session);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RawDb db(store_path_);
  // NOT GLOB '*[^0-9a-f]*' keeps only uids with no character outside lower-case hex. Six distinct
  // 32-character ones mean each of the six notes got its own.
  EXPECT_EQ(db.Text("SELECT count(DISTINCT uid) FROM item WHERE length(uid) = 32 AND "
                    "uid NOT GLOB '*[^0-9a-f]*'"),
            "6");
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Stores, Uids, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "MadeWithAUniqueIndex" : "New";
                         });

// The count a client asks for at the start of its run: each item of its session that the store
// keeps, committed with those items, and nothing it does not keep.
TEST_F(StoreTest, ARunsCountIsCommittedWithTheItemsItCountsAndCountsOnlyWhatIsKept) {
  Store().SignIn("tester");
  RefuseTheSubjectRefused(store_path_);
  Variant session = SignedIn();
  Variant account = Get(session, "RootAccount");
  Variant other_session = SignedIn();  // the same store and connection, not counted
  // Starts run 1 for client; client_mark rows show run=count.
  ASSERT_TRUE(groupware::CountServerPostings(session, "client", 1));
  RawDb other(store_path_);
  const auto marks = [&other] {
    return other.Text("SELECT ifnull(group_concat(run || '=' || count), '-') FROM client_mark");
  };
  Put(AddItem(account, kNote), "subject", "one");
  Put(AddItem(Get(other_session, "RootAccount"), kNote), "subject", "not counted");
  Put(AddItem(account, kNote), "subject", "two");
  // Whether a group closed by its age or not, the count is what is committed of the session's.
  const std::string committed =
      other.Text("SELECT count(*) FROM item WHERE subject <> 'not counted'");
  // Either nothing is committed yet and there is no mark, or the mark equals the committed count
  // and is never ahead of it.
  EXPECT_EQ(marks(), committed == "0" ? "-" : "1=" + committed);
  // A refusal commits what came before it, the count with it.
  Variant dropped = AddItem(account, kAppointment);
  // The refused date commits one and two, with a count of 2, and drops the appointment.
  EXPECT_NE(ErrorOf([&] { Put(dropped, "StartDate", "2/30/1999"); }), "(no error)");
  EXPECT_EQ(marks(), "1=2");
  Put(AddItem(account, kNote), "subject", "three");
  Put(AddItem(account, kNote), "subject", "refused");
  // The rest commits three and refuses the last. The count stays at 3, since a refused item is not
  // counted.
  EXPECT_NE(ErrorOf([&] { groupware::BringToRest(session); }), "(no error)");
  EXPECT_EQ(marks(), "1=3");
  // The four rows are one, not counted, two and three.
  EXPECT_EQ(other.Text("SELECT count(*) FROM item"), "4");

  // A count begun anew: the last one's items still held back, and the item being made, are
  // committed first, and counted in it.
  Put(AddItem(account, kNote), "subject", "four");
  // Starting run 2 first commits four into run 1, making 1=4.
  ASSERT_TRUE(groupware::CountServerPostings(session, "client", 2));
  EXPECT_EQ(marks(), "1=4");
  Put(AddItem(account, kNote), "subject", "five");
  groupware::BringToRest(session);
  EXPECT_EQ(marks(), "1=4,2=1");
  const auto kept = groupware::ServerMarks(session, "client");
  ASSERT_TRUE(kept.has_value());
  // ServerMarks reads the marks back through the session as (run, count) pairs.
  EXPECT_EQ(*kept, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 1}}));
}

class BusyTimeoutSetting : public ServerTest, public testing::WithParamInterface<const char*> {};

// Each bad timeout is refused before any file is made.
TEST_P(BusyTimeoutSetting, ABadValueIsRefusedWithAMessage) {
  ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", GetParam());
  EXPECT_EQ(StoreErrorOf(
                [this] { (void)halvory::Store(store_path_, halvory::Store::OpenMode::kCreate); }),
            std::string("HALVORY_BUSY_TIMEOUT_MS must be a whole number of milliseconds from 1 to "
                        "3600000, not \"") +
                GetParam() + "\"");
  EXPECT_FALSE(std::filesystem::exists(store_path_));
}

// Negative, non-numeric, overflowing, zero, one past the maximum, and a value with a unit.
INSTANTIATE_TEST_SUITE_P(Values, BusyTimeoutSetting,
                         testing::Values("-1", "abc", "99999999999999", "0", "3600001", "12ms"));

void Chattr(const std::string& flag, const std::string& path) {
  // chattr +i makes a folder immutable, so no file can be created in it; the assertion fails if
  // the flag cannot be changed.
  ASSERT_EQ(std::system(("chattr " + flag + " '" + path + "'").c_str()), 0);
}

// The causes SQLite reports alike as "unable to open database file", each in words of its own.
struct CannotOpen {
  const char* name;
  halvory::Store::OpenMode mode;
  std::function<std::string(const testing_files::TempFolder&)> setup;  // returns the store path
  std::string reason;                                                  // $DIR: the folder
};

class StoreCannotOpen : public ServerTest, public testing::WithParamInterface<CannotOpen> {
 protected:
  void TearDown() override {
    // The immutable flag must be cleared before the fixture removes its folder, or the removal
    // fails.
    if (std::filesystem::exists(dir_.File("locked"))) Chattr("-i", dir_.File("locked"));
    ServerTest::TearDown();
  }
};

TEST_P(StoreCannotOpen, SaysWhy) {
  const std::string path = GetParam().setup(dir_);
  std::string reason = GetParam().reason;
  // Replaces every $DIR, since one reason names the folder three times.
  for (std::size_t at; (at = reason.find("$DIR")) != std::string::npos;) {
    reason.replace(at, 4, dir_.path());
  }
  EXPECT_EQ(StoreErrorOf([&] { (void)halvory::Store(path, GetParam().mode); }),
            "Cannot open the store " + path + ": " + reason);
}

// A store in a folder that is then made unwritable, with its journal files as given.
std::string LockedStore(const testing_files::TempFolder& dir, bool journal_only) {
  std::filesystem::create_directories(dir.File("locked"));
  const std::string path = dir.File("locked/halvory.db");
  { halvory::Store(path, halvory::Store::OpenMode::kCreate).SignIn("tester"); }
  // journal_only leaves an empty -wal file with no -shm beside it, so a read-only open would have
  // to create the index in the locked folder.
  if (journal_only) {
    std::ofstream(path + "-wal");
    std::filesystem::permissions(
        path + "-wal", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  Chattr("+i", dir.File("locked"));
  return path;
}

std::string LongPath(const testing_files::TempFolder& dir) {
  std::string path = dir.path();
  while (path.size() < 520) path += "/" + std::string(100, 'd');
  return path + "/halvory.db";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StoreCannotOpen,
    testing::Values(
        CannotOpen{"AFolderAtThePath", halvory::Store::OpenMode::kCreate,
                   [](const testing_files::TempFolder& d) {
                     std::filesystem::create_directories(d.File("folder.db"));
                     return d.File("folder.db");
                   },
                   "it is a folder, not a store file"},
        CannotOpen{"ANewStoreInAReadOnlyFolder", halvory::Store::OpenMode::kCreate,
                   [](const testing_files::TempFolder& d) {
                     std::filesystem::create_directories(d.File("locked"));
                     Chattr("+i", d.File("locked"));
                     return d.File("locked/halvory.db");
                   },
                   "cannot create it in the folder $DIR/locked: Operation not permitted"},
        CannotOpen{"AStoreInAReadOnlyFolder", halvory::Store::OpenMode::kExisting,
                   [](const testing_files::TempFolder& d) { return LockedStore(d, false); },
                   "the folder $DIR/locked cannot be written (Operation not permitted), and the "
                   "store keeps its journal files there"},
        CannotOpen{"AJournalWithoutItsIndexInAReadOnlyFolder", halvory::Store::OpenMode::kReadOnly,
                   [](const testing_files::TempFolder& d) { return LockedStore(d, true); },
                   "its journal $DIR/locked/halvory.db-wal is there without its index "
                   "$DIR/locked/halvory.db-shm, and the folder $DIR/locked cannot be written to "
                   "make one (Operation not permitted)"}),
    [](const testing::TestParamInfo<CannotOpen>& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ANameTooLongIsSaidSo) {
  const std::string path = LongPath(dir_);
  // The message gives the path's own byte length.
  EXPECT_EQ(StoreErrorOf([&] { (void)halvory::Store(path, halvory::Store::OpenMode::kCreate); }),
            "Cannot open the store " + path + ": its path is " + std::to_string(path.size()) +
                " bytes long, and SQLite opens only paths of fewer than 493 for a new store");
}

}  // namespace
}  // namespace testing_halvory

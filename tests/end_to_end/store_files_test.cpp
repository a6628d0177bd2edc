// The store's files seen from outside, with the real halvory: files planted beside a store in a
// folder others can write (by another user, where the test can be one), reads of a damaged store,
// the texts that name why a store cannot be opened, and what read commands leave behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/stand_in_store_fixture.h"

namespace {

using testing_files::ReadFile;
using testing_halvory::ProcessResult;
using testing_halvory::RunProcess;

// A uid no account has, to stand for another user of a shared folder; 0 where the test cannot
// act as one (not root, or no setpriv).
uid_t OtherUid() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return 0;
  for (uid_t uid = 61000; uid < 62000; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
  return 0;
}

// argv run as uid, with its group and no other.
ProcessResult RunAs(uid_t uid, std::vector<std::string> argv) {
  const std::string id = std::to_string(uid);
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return RunProcess(argv);
}

struct FileState {
  bool there = false;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string bytes;
  friend bool operator==(const FileState&, const FileState&) = default;
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return state;
  state = {true, info.st_mode, info.st_uid, S_ISREG(info.st_mode) ? ReadFile(path) : ""};
  return state;
}

class StoreFiles : public testing_e2e::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A folder every user may write in and none may remove another's files from, as /tmp,
    // and one they can reach: in /tmp itself, whatever folders the temporary one is in.
    ASSERT_EQ(::chmod(shared_root_.path().c_str(), 0711), 0);
    shared_ = shared_root_.File("shared");
    ASSERT_EQ(::mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    store_ = shared_ + "/v.db";
  }

  ProcessResult Halvory(std::vector<std::string> args) {
    testing_halvory::ScopedEnv env("HALVORY_STORE", store_);
    return Cli(std::move(args));
  }

  // Every command, reading or writing, refuses the store with this reason.
  void ExpectEveryCommandRefuses(const std::string& reason) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"accounts", "add", "x"}, {"accounts"}, {"items"}, {"export"}}) {
      const std::string name = command[0] + (command.size() > 2 ? " " + command[1] : "");
      SCOPED_TRACE(name);
      const ProcessResult result = Halvory(command);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err,
                "halvory " + name + ": Cannot open the store " + store_ + ": " + reason + "\n");
    }
  }

  testing_files::TempFolder shared_root_{std::filesystem::path("/tmp")};
  std::string shared_;
  std::string store_;
};

// What is planted at a journal file's name, and what the store says of it.
struct Planted {
  const char* name;
  const char* suffix;
  bool by_another_user;
  // The shell command that plants it at $1, run in the shared folder.
  const char* plant;
  std::string reason;  // after "its journal PATH" or "its index PATH"; {uid} the other user's
};

void PrintTo(const Planted& row, std::ostream* out) { *out << row.name; }

class PlantedBesideTheStore : public StoreFiles, public testing::WithParamInterface<Planted> {};

TEST_P(PlantedBesideTheStore, IsRefusedNamedAndLeftAsItWas) {
  const Planted& row = GetParam();
  const uid_t other = OtherUid();
  if (row.by_another_user && other == 0) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(Halvory({"accounts", "add", "tester"}).exit_code, 0);
  const std::string planted = store_ + row.suffix;
  const std::vector<std::string> plant = {"/bin/sh", "-c", row.plant, "sh", planted};
  const ProcessResult made = row.by_another_user ? RunAs(other, plant) : RunProcess(plant);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const FileState before = StateOf(planted);
  const std::string store_bytes = ReadFile(store_);

  std::string reason = row.reason;
  if (std::size_t at = reason.find("{uid}"); at != std::string::npos) {
    reason.replace(at, 5, std::to_string(other));
  }
  ExpectEveryCommandRefuses(
      std::string(std::strcmp(row.suffix, "-wal") == 0 ? "its journal " : "its index ") + planted +
      " " + reason);
  EXPECT_TRUE(StateOf(planted) == before) << "the planted file changed";
  EXPECT_TRUE(ReadFile(store_) == store_bytes) << "the store changed";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedBesideTheStore,
    testing::Values(
        Planted{"AnotherUsersLog", "-wal", true, "umask 0; : > \"$1\"",
                "belongs to uid {uid}, not to the store's owner root (uid 0)"},
        Planted{"AnotherUsersIndex", "-shm", true, "umask 0; : > \"$1\"",
                "belongs to uid {uid}, not to the store's owner root (uid 0)"},
        Planted{"AnotherUsersLinkAtTheLog", "-wal", true,
                "umask 0; : > \"$1.target\"; ln -s \"$1.target\" \"$1\"",
                "is a symbolic link, which the store does not follow"},
        Planted{"ADanglingLinkAtTheIndex", "-shm", true, "ln -s /nowhere/at/all \"$1\"",
                "is a symbolic link, which the store does not follow"},
        Planted{"AFolderAtTheLog", "-wal", false, "mkdir \"$1\"", "is a folder, not a file"},
        Planted{"AFifoAtTheIndex", "-shm", false, "mkfifo -m 0644 \"$1\"", "is a FIFO, not a file"},
        Planted{"AnIndexOthersMayWrite", "-shm", false, "umask 0; : > \"$1\"",
                "has mode 0666, which lets group or others do more than the store's own 0600"}),
    [](const auto& info) { return std::string(info.param.name); });

// Planted before the store's first use: the first conversion is refused, and nothing of the
// victim's ever reaches the planted files.
TEST_F(StoreFiles, ALogAndIndexPlantedBeforeTheFirstConversionAreNeverWritten) {
  const uid_t other = OtherUid();
  if (other == 0) GTEST_SKIP() << "needs root and setpriv";
  const ProcessResult planted =
      RunAs(other, {"/bin/sh", "-c", "umask 0; : > \"$1-wal\"; : > \"$1-shm\"", "sh", store_});
  ASSERT_EQ(planted.exit_code, 0) << planted.err;
  testing_halvory::ScopedEnv env("HALVORY_STORE", store_);
  testing_files::WriteFile(dir_.File("cal.txt"),
                           "\"N\",\"1/2/05\",\"\",\"\",\"secret\",\"me\",\"a body\"\r\n");
  Convert(dir_.File("cal.txt"));
  EXPECT_THAT(ui_.events, testing::Contains("Error: Unable to access Halvory!"));
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(StateOf(store_ + suffix), (FileState{true, S_IFREG | 0666, other, ""}));
  }
}

// Changes the account of the first entry of the middle leaf of the calendar's index: SQLite's walk
// through that index ends there, without an error. One byte changes.
void DamageTheIndex(const std::string& store) {
  std::string page_text;
  std::size_t page_size = 0;
  {
    testing_halvory::RawDb db(store);
    page_size = std::stoul(db.Text("PRAGMA page_size"));
    const std::vector<std::optional<std::string>> leaves = db.Column(
        "SELECT pageno FROM dbstat WHERE name = 'item_account' AND pagetype = 'leaf' "
        "ORDER BY path");
    ASSERT_GE(leaves.size(), 3u);
    page_text = leaves[leaves.size() / 2].value();
  }
  const std::size_t page = std::stoul(page_text);
  std::string bytes = ReadFile(store);
  const std::size_t at = (page - 1) * page_size;
  ASSERT_EQ(bytes[at], '\x0A');  // a leaf of an index
  const std::size_t cell = at + (static_cast<unsigned char>(bytes[at + 8]) << 8 |
                                 static_cast<unsigned char>(bytes[at + 9]));
  // The cell: its payload's size, the record's header size, then the account's serial type: 9,
  // the integer 1 without a byte of its own. As 1, an 8-bit integer, it takes the id's first
  // byte for the account: a greater one, where the walk ends.
  ASSERT_EQ(bytes[cell + 2], '\x09');
  bytes[cell + 2] = '\x01';
  testing_files::WriteFile(store, bytes);
}

TEST_F(StoreFiles, ADamagedStoreIsReadWholeOrNotAtAll) {
  // Enough for three leaves of the index at the store's page size.
  constexpr int kItems = 10000;
  {
    halvory::Store store(store_path_, halvory::Store::OpenMode::kCreate);
    const halvory::Account account = store.SignIn(kUser);
    for (int i = 0; i < kItems; ++i) {
      const std::int64_t id = store.AddItem(account.id, "HV.MESSAGE.NOTE");
      store.SetText(id, halvory::TextField::kSubject, "note " + std::to_string(i));
    }
    store.Rest();
  }
  DamageTheIndex(store_path_);
  const std::string output = dir_.File("out.ics");
  for (const std::vector<std::string>& command : {std::vector<std::string>{"items"},
                                                  {"items", "--format", "jsonl"},
                                                  {"export"},
                                                  {"export", "--output", output}}) {
    SCOPED_TRACE(command.back());
    const ProcessResult result = Cli(command);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, testing::MatchesRegex(
                                "halvory " + command[0] + ": Cannot read the store " + store_path_ +
                                ": the store is damaged \\(the calendar's index lists "
                                "[0-9]+ items, its table holds " +
                                std::to_string(kItems) + " items\\)\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The store at the end of a path of this many bytes, in folders of 100 bytes or fewer.
std::string PathOfLength(const std::string& base, std::size_t length) {
  std::string path = base;
  while (length - path.size() > 110) path += "/" + std::string(100, 'd');
  path += "/" + std::string(length - path.size() - 1, 's');
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

// The limits are SQLite's: a file's name with "-journal" after it must fit in 512 bytes, and a
// new store is first made under a name 12 bytes longer.
TEST_F(StoreFiles, ThePathLimitIsTheOneSqliteHasAndItsTextSaysIt) {
  const std::string base = dir_.File("p");
  for (std::size_t length : {492u, 493u}) {
    SCOPED_TRACE(length);
    const std::string path = PathOfLength(base, length);
    testing_halvory::ScopedEnv env("HALVORY_STORE", path);
    const ProcessResult result = Cli({"accounts", "add", "x"});
    if (length == 492) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
    } else {
      EXPECT_EQ(result.err, "halvory accounts add: Cannot open the store " + path +
                                ": its path is 493 bytes long, and SQLite opens only paths of "
                                "fewer than 493 for a new store\n");
    }
  }
  const std::string made = PathOfLength(base, 492);
  for (std::size_t length : {504u, 505u}) {
    SCOPED_TRACE(length);
    const std::string path = PathOfLength(base, length);
    std::filesystem::copy_file(made, path);
    testing_halvory::ScopedEnv env("HALVORY_STORE", path);
    const ProcessResult result = Cli({"accounts"});
    if (length == 504) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
    } else {
      EXPECT_EQ(result.err, "halvory accounts: Cannot open the store " + path +
                                ": its path is 505 bytes long, and SQLite opens only paths of "
                                "fewer than 505\n");
    }
  }
}

TEST_F(StoreFiles, ADanglingLinkIsNoStoreAndNoneIsMadeAtItsEnd) {
  ASSERT_EQ(::symlink((shared_ + "/elsewhere.db").c_str(), store_.c_str()), 0);
  ExpectEveryCommandRefuses("it is a symbolic link to " + shared_ +
                            "/elsewhere.db, and there is no such file");
  EXPECT_FALSE(std::filesystem::exists(shared_ + "/elsewhere.db"));
}

TEST_F(StoreFiles, AFlippedByteInTheSchemaVersionIsDamageNotANewerHalvory) {
  ASSERT_EQ(Halvory({"accounts", "add", "tester"}).exit_code, 0);
  std::string bytes = ReadFile(store_);
  bytes[63] = '\x91';  // the low byte of the header's user version, 2
  testing_files::WriteFile(store_, bytes);
  ExpectEveryCommandRefuses(
      "the store is damaged (its header says schema 145, its tables are those of schema 2)");
}

// Another program's database reached through a link, its tables still in its log beside the
// file the link names.
TEST_F(StoreFiles, ALinkToAnotherProgramsDatabaseIsNotAStore) {
  const std::string other = dir_.File("other.db");
  const ProcessResult made = RunProcess({"/usr/bin/python3", "-c",
                                         "import os, sqlite3, sys\n"
                                         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                         "db.execute('PRAGMA journal_mode = WAL')\n"
                                         "db.execute('CREATE TABLE songs (title TEXT)')\n"
                                         "os._exit(0)\n",
                                         other});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_EQ(::symlink(other.c_str(), store_.c_str()), 0);
  const std::string log = ReadFile(other + "-wal");
  ExpectEveryCommandRefuses("the file is a database of some other kind, not a store");
  EXPECT_TRUE(ReadFile(other + "-wal") == log);
}

TEST_F(StoreFiles, AStoreItsUserCannotReadSaysSo) {
  const uid_t other = OtherUid();
  if (other == 0) GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(Halvory({"accounts", "add", "tester"}).exit_code, 0);
  ASSERT_EQ(::chown(store_.c_str(), other, other), 0);
  ASSERT_EQ(::chmod(store_.c_str(), 0200), 0);
  testing_halvory::ScopedEnv env("HALVORY_STORE", store_);
  // Settings the other user can reach (none: the defaults), as the suite's may not be.
  testing_halvory::ScopedEnv config("XDG_CONFIG_HOME", shared_root_.File("config"));
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"accounts", "add", "x"}, {"accounts"}, {"export"}}) {
    const std::string name = command[0] + (command.size() > 2 ? " " + command[1] : "");
    SCOPED_TRACE(name);
    std::vector<std::string> argv = command;
    argv.insert(argv.begin(), HALVORY_CLI);
    const ProcessResult result = RunAs(other, argv);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "halvory " + name + ": Cannot open the store " + store_ +
                              ": the file cannot be read (Permission denied)\n");
  }
}

}  // namespace

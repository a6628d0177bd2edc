// When the converter cannot reach the store, the box keeps its fixed text and the real reason
// goes to standard error as one line: the converter run as a program, from a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "halvory/sqlite/store.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace {

using testing_halvory::ProcessResult;
using testing_halvory::RunProcess;

struct Unreachable {
  const char* name;
  // Makes the store unusable; returns the HALVORY_STORE to use.
  std::function<std::string(testing_files::TempFolder&)> prepare;
  // {store} stands for the store's path, {dir} for the test's folder, {step} for the step of
  // the sign-in that failed ("open", "read", "write to"), which the store's own texts name.
  std::string reason;
  bool halvory_says_it_too = true;  // `halvory accounts` names the same reason
  friend void PrintTo(const Unreachable& c, std::ostream* os) { *os << c.name; }
};

std::string NewStore(testing_files::TempFolder& dir, const std::string& name = "halvory.db") {
  std::string path = dir.File(name);
  halvory::Store store(path, halvory::Store::OpenMode::kCreate);
  store.SignIn("tester");
  return path;
}

const Unreachable kCases[] = {
    {"Folder",
     [](auto& dir) {
       std::filesystem::create_directory(dir.File("halvory.db"));
       return dir.File("halvory.db");
     },
     "Cannot open the store {store}: it is a folder, not a store file"},
    {"NotADatabase",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("halvory.db"), std::string(8192, 'Z'));
       return dir.File("halvory.db");
     },
     "Cannot open the store {store}: the file is not a store (it is no SQLite database)"},
    {"Corrupt",
     [](auto& dir) {
       std::string path = NewStore(dir);
       std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
       file.seekp(4096);
       file << std::string(4096 * 4, '\x5A');
       return path;
     },
     "Cannot {step} the store {store}: the store is damaged (database disk image is malformed)"},
    {"AnotherSchema",
     [](auto& dir) {
       testing_halvory::RawDb(dir.File("halvory.db")).Run("CREATE TABLE other (x)");
       return dir.File("halvory.db");
     },
     "Cannot open the store {store}: the file is a database of some other kind, not a store"},
    {"NewerSchema",
     [](auto& dir) {
       std::string path = NewStore(dir);
       // A newer schema changes the tables with the version.
       testing_halvory::RawDb db(path);
       db.Run("ALTER TABLE item ADD COLUMN place TEXT");
       db.Run("PRAGMA user_version = 99");
       return path;
     },
     "Cannot open the store {store}: it was written by a newer halvory (schema 99, this one "
     "knows 2)"},
    {"ResourceAccount",
     [](auto& dir) {
       std::string path = dir.File("halvory.db");
       halvory::Store(path, halvory::Store::OpenMode::kCreate)
           .AddAccount("tester", halvory::AccountKind::kResource);
       return path;
     },
     "tester is a resource account; only a user can sign in", false},
    {"ControlCharactersInThePath",
     [](auto& dir) {
       // A file where the store's folder would be, its name with a line feed and an escape.
       testing_files::WriteFile(dir.File("bad\nname\x1B"), "not a folder");
       return dir.File("bad\nname\x1B/halvory.db");
     },
     "Cannot open the store {store}: cannot create the folder {dir}/bad\\x0Aname\\x1B: "
     "Not a directory",
     false},
};

class UnreachableStore : public testing::TestWithParam<Unreachable> {
 protected:
  ProcessResult Convert(const std::string& store) {
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    testing_halvory::ScopedEnv user_env("HALVORY_USER", std::string("tester"));
    testing_files::WriteFile(dir_.File("cal.txt"),
                             "\"N\",\"1/2/05\",\"\",\"\",\"note\",\"me\",\"\"\r\n");
    return RunProcess({CONVERT_DRIVER, dir_.File("cal.txt")});
  }

  static std::string Replaced(std::string text, const std::string& what, const std::string& by) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
      text.replace(at, what.size(), by);
      at += by.size();
    }
    return text;
  }

  // The one line, with any of the steps where {step} stands.
  static void ExpectReason(const std::string& err, const std::string& expected) {
    std::vector<std::string> lines;
    for (const char* step : {"open", "read", "write to"}) {
      lines.push_back(Replaced(expected, "{step}", step) + "\n");
    }
    EXPECT_THAT(lines, testing::Contains(err));
  }

  testing_files::TempFolder dir_;
};

TEST_P(UnreachableStore, TheBoxKeepsItsTextAndStandardErrorGetsTheReasonAsOneLine) {
  const std::string store = GetParam().prepare(dir_);
  ProcessResult result = Convert(store);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "Error: Unable to access Halvory!\nclose: \n");

  std::string shown_store = Replaced(Replaced(store, "\n", "\\x0A"), "\x1B", "\\x1B");
  std::string reason = Replaced(GetParam().reason, "{dir}", dir_.path());
  ExpectReason(result.err, "morvane-converter: " + Replaced(reason, "{store}", shown_store));
  if (GetParam().halvory_says_it_too) {
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    ProcessResult halvory = RunProcess({HALVORY_CLI, "accounts"});
    EXPECT_EQ(halvory.exit_code, 1);
    ExpectReason(halvory.err, "halvory accounts: " + Replaced(reason, "{store}", store));
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnreachableStore, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnreachableStore, ALockedStoreIsNamedAsLocked) {
  const std::string store = NewStore(dir_);
  testing_halvory::RawDb holder(store);
  holder.Run("BEGIN EXCLUSIVE");
  // A writer waits its turn; this one gives up after a second.
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  ProcessResult result = Convert(store);
  holder.Run("ROLLBACK");
  EXPECT_EQ(result.out, "Error: Unable to access Halvory!\nclose: \n");
  ExpectReason(result.err, "morvane-converter: Cannot {step} the store " + store +
                               ": another program kept it locked for 1 second");
}

}  // namespace

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/end_to_end/e2e_fixture.h"

namespace {

using end_to_end::ReadFile;

const char kRecord[] = "\"N\",\"1/2/05\",\"\",\"\",\"note\",\"me\",\"\"\r\n";

std::string Mixed() { return ReadFile(std::string(MHC_FIXTURES) + "/mixed.txt"); }

std::string Garbage() {
  std::mt19937 random(20261215);
  std::string bytes(64 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

void Chattr(const std::string& flag, const std::string& path) {
  ASSERT_EQ(std::system(("chattr " + flag + " '" + path + "'").c_str()), 0);
}

// What a case does to the set-up before the click, and what the user must see after it.
struct BadInput {
  const char* name;
  std::function<std::string(halvory_test::TempDir&)> prepare;  // returns the File box text
  std::vector<std::string> boxes;  // the message and error boxes, in order
  std::size_t items;               // the items in the store afterwards
  std::function<void(halvory_test::TempDir&)> clean_up = nullptr;
  friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

std::string WriteExport(halvory_test::TempDir& dir, const std::string& bytes) {
  std::ofstream(dir.File("export/cal.txt"), std::ios::binary) << bytes;
  return dir.File("export/cal.txt");
}

const std::string kOpenFailed = "Error: Unable to open file.";
const std::string kNoAccess = "Error: Unable to access Halvory!";

std::string Completed(int count) {
  return "Information: Conversion completed. " + std::to_string(count) + " items converted.";
}

const std::vector<BadInput> kCases = {
    {"MissingFile", [](auto& dir) { return dir.File("export/missing.txt"); }, {kOpenFailed}, 0},
    {"Folder", [](auto& dir) { return dir.File("export"); }, {kOpenFailed}, 0},
    {"EmptyName", [](auto&) { return std::string(); }, {kOpenFailed}, 0},
    {"ReadOnlyExport",
     [](auto& dir) {
       std::string path = WriteExport(dir, Mixed());
       ::chmod(path.c_str(), 0444);
       Chattr("+i", path);
       return path;
     },
     {Completed(5)},
     5,
     [](auto& dir) { Chattr("-i", dir.File("export/cal.txt")); }},
    {"UnwritableExportFolder",
     [](auto& dir) {
       std::string path = WriteExport(dir, Mixed());
       Chattr("+i", dir.File("export"));
       return path;
     },
     {"Error: Conversion failed: Operation not permitted. 0 items converted."},
     0,
     [](auto& dir) { Chattr("-i", dir.File("export")); }},
    {"LinkAtTheIntermediatePath",
     [](auto& dir) {
       std::filesystem::create_symlink(dir.File("elsewhere"), dir.File("export/hvcnvt.cvt"));
       return WriteExport(dir, Mixed());
     },
     {"Error: Conversion failed: Too many levels of symbolic links. 0 items converted."},
     0},
    {"EmptyExport", [](auto& dir) { return WriteExport(dir, ""); }, {Completed(0)}, 0},
    {"BinaryGarbage",
     [](auto& dir) { return WriteExport(dir, Garbage()); },
     {"error box: '' is not a valid integer value"},
     0},
    {"NulBytes",
     [](auto& dir) {
       return WriteExport(
           dir, std::string("\"N\",\"1/2/05\",\"\",\"\",\"a\0b\",\"\0\",\"\"\r\n", 32) + kRecord);
     },
     {Completed(2)},
     2},
    {"FiftyMegabyteLine",
     [](auto& dir) {
       std::string note(50u << 20, 'x');
       for (std::size_t i = 80; i < note.size(); i += 81) note[i] = '\n';
       return WriteExport(
           dir, "\"N\",\"1/2/05\",\"\",\"\",\"long\r\n" + note + "\",\"me\",\"\"\r\n" + kRecord);
     },
     {Completed(2)},
     2},
    {"UnclosedQuote",
     [](auto& dir) {
       return WriteExport(
           dir, std::string("\"N\",\"1/2/05\",\"\",\"\",\"never closed\r\n") + kRecord + kRecord);
     },
     {Completed(1)},
     1},
    {"BadYear",
     [](auto& dir) {
       return WriteExport(
           dir,
           kRecord + std::string("\"N\",\"1/2/0x\",\"\",\"\",\"bad\",\"\",\"\"\r\n") + kRecord);
     },
     {"error box: '0x' is not a valid integer value"},
     1},
    {"UnknownKind",
     [](auto& dir) {
       return WriteExport(
           dir, kRecord + std::string("\"Q\",\"1/2/05\",\"\",\"\",\"odd\",\"\",\"\"\r\n"));
     },
     {"error box: Variant does not reference an automation object"},
     1},
    {"UnreadableStore",
     [](auto& dir) {
       std::ofstream(dir.File("halvory.db"), std::ios::binary) << std::string(8192, '\x5A');
       return WriteExport(dir, Mixed());
     },
     {kNoAccess},
     0},
    {"StoreIsAFolder",
     [](auto& dir) {
       std::filesystem::create_directories(dir.File("halvory.db"));
       return WriteExport(dir, Mixed());
     },
     {kNoAccess},
     0},
};

class BadInputs : public end_to_end::StoreTest, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, TellTheUserKeepTheExportAndStoreOnlyWhatWasPosted) {
  std::filesystem::create_directories(dir_.File("export"));
  const std::string file = GetParam().prepare(dir_);
  const bool is_file = std::filesystem::is_regular_file(file);
  const std::string before = is_file ? ReadFile(file) : std::string();

  Convert(file);
  if (GetParam().clean_up) GetParam().clean_up(dir_);

  std::vector<std::string> boxes = ui_.Messages();
  for (const std::string& event : ui_.events) {
    if (event.starts_with("error box: ")) boxes.push_back(event);
  }
  EXPECT_EQ(boxes, GetParam().boxes);
  if (is_file) {
    EXPECT_EQ(ReadFile(file), before) << "the export is never changed";
  }
  EXPECT_EQ(StoredItemCount(), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BadInputs, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputs, AStoreLockedForLongerThanTheBusyTimeoutIsRefusedClearly) {
  // The store's connection reads its timeout when it opens, in the first run.
  halvory_test::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  std::filesystem::create_directories(dir_.File("export"));
  Convert(WriteExport(dir_, ""));  // creates the store and the account
  halvory_test::RawDb holder(store_path_);
  holder.Run("BEGIN EXCLUSIVE");
  ui_.events.clear();
  Convert(WriteExport(dir_, Mixed()));
  EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kNoAccess});
  holder.Run("ROLLBACK");
  EXPECT_EQ(Items().size(), 0u);
}

}  // namespace

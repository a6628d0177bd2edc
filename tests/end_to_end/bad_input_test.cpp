#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "tests/end_to_end/e2e_fixture.h"

namespace {

using testing_files::ReadFile;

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
  std::function<std::string(testing_files::TempFolder&)> prepare;  // returns the File box text
  std::vector<std::string> boxes;  // the message and error boxes, in order
  std::size_t items;               // the items in the store afterwards
  std::function<void(testing_files::TempFolder&)> clean_up = nullptr;
  const char* other = nullptr;  // another file in the test's folder that must not change
  friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

// A regular file by identity and content; nothing for anything else.
struct FileSnapshot {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string bytes;

  static FileSnapshot Of(const std::string& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {true, info.st_dev, info.st_ino, ReadFile(path)};
  }
  bool operator==(const FileSnapshot&) const = default;
  friend void PrintTo(const FileSnapshot& s, std::ostream* os) {
    *os << (s.regular ? "inode " + std::to_string(s.inode) + ", " + std::to_string(s.bytes.size()) +
                            " bytes"
                      : "no regular file");
  }
};

std::string WriteExport(testing_files::TempFolder& dir, const std::string& bytes) {
  testing_files::WriteFile(dir.File("export/cal.txt"), bytes);
  return dir.File("export/cal.txt");
}

const std::string kOpenFailed = "Error: Unable to open file.";

std::string Failed(const std::string& reason) {
  return "Error: Conversion failed: " + reason + ". 0 items converted.";
}
const std::string kSameFile = Failed("the export cannot be the intermediate file hvcnvt.cvt");
const std::string kNotRegular =
    Failed("hvcnvt.cvt is not a regular file but a named pipe, a device or a socket");

void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }

// A listening socket's name in the file system; the socket itself may go.
void BindSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}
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
     {Failed("hvcnvt.cvt is a symbolic link, which is never written through")},
     0},
    {"ExportNamedLikeTheIntermediateFile",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("export/hvcnvt.cvt"), Mixed());
       return dir.File("export/hvcnvt.cvt");
     },
     {kSameFile},
     0},
    {"ExportWithASecondNameAtTheIntermediatePath",
     [](auto& dir) {
       const std::string path = WriteExport(dir, Mixed());
       std::filesystem::create_hard_link(path, dir.File("export/hvcnvt.cvt"));
       return path;
     },
     {kSameFile},
     0},
    {"ExportIsALinkToTheIntermediateFile",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("export/hvcnvt.cvt"), Mixed());
       std::filesystem::create_symlink("hvcnvt.cvt", dir.File("export/cal.txt"));
       return dir.File("export/cal.txt");
     },
     {kSameFile},
     0,
     nullptr,
     "export/hvcnvt.cvt"},
    {"ExportThroughALinkedFolder",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("export/hvcnvt.cvt"), Mixed());
       std::filesystem::create_directory_symlink(dir.File("export"), dir.File("alias"));
       return dir.File("alias/hvcnvt.cvt");
     },
     {kSameFile},
     0},
    {"HardLinkAtTheIntermediatePath",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("keep.txt"), "another file");
       std::filesystem::create_hard_link(dir.File("keep.txt"), dir.File("export/hvcnvt.cvt"));
       return WriteExport(dir, Mixed());
     },
     {Failed("hvcnvt.cvt has another name (a hard link), so writing it would change another file")},
     0,
     nullptr,
     "keep.txt"},
    {"FifoAtTheIntermediatePath",
     [](auto& dir) {
       MakeFifo(dir.File("export/hvcnvt.cvt"));
       return WriteExport(dir, Mixed());
     },
     {kNotRegular},
     0},
    {"SocketAtTheIntermediatePath",
     [](auto& dir) {
       BindSocket(dir.File("export/hvcnvt.cvt"));
       return WriteExport(dir, Mixed());
     },
     {kNotRegular},
     0},
    {"FifoAsTheExport",
     [](auto& dir) {
       MakeFifo(dir.File("export/cal.txt"));
       return dir.File("export/cal.txt");
     },
     {kOpenFailed},
     0},
    {"DeviceAsTheExport", [](auto&) { return std::string("/dev/zero"); }, {kOpenFailed}, 0},
    {"SubPaddingAtTheEnd",
     [](auto& dir) { return WriteExport(dir, Mixed() + std::string(64, '\x1A')); },
     {Completed(5)},
     5},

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
       testing_files::WriteFile(dir.File("halvory.db"), std::string(8192, '\x5A'));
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

class BadInputs : public testing_e2e::StoreTest, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, TellTheUserKeepTheExportAndStoreOnlyWhatWasPosted) {
  std::filesystem::create_directories(dir_.File("export"));
  const std::string file = GetParam().prepare(dir_);
  const std::string other = GetParam().other ? dir_.File(GetParam().other) : std::string();
  const FileSnapshot export_before = FileSnapshot::Of(file);
  const FileSnapshot other_before = FileSnapshot::Of(other);

  Convert(file);
  if (GetParam().clean_up) GetParam().clean_up(dir_);

  std::vector<std::string> boxes = ui_.Messages();
  for (const std::string& event : ui_.events) {
    if (event.starts_with("error box: ")) boxes.push_back(event);
  }
  EXPECT_EQ(boxes, GetParam().boxes);
  EXPECT_EQ(FileSnapshot::Of(file), export_before) << "the export is never changed";
  EXPECT_EQ(FileSnapshot::Of(other), other_before) << "nor is any other file";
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

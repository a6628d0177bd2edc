/*
 * Runs the converter end to end against a store for each row of kCases. Each row prepares an
 * export in an export folder, sometimes with something already at the intermediate path
 * hvcnvt.cvt. A row can also act as another program at the first UI event that matches its `at`
 * text. The test then checks the message and error boxes, standard error, that the export and one
 * other named file keep their identity and bytes, and how many items the store holds. flock is
 * wrapped at link time so that a row can make locking fail through the global refused_lock. The
 * last test holds the store in an exclusive transaction to check the message shown after the busy
 * timeout.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/support/box_texts.h"
#include "tests/support/stand_in_store_fixture.h"

namespace {
// What flock() fails with in this program, as on a file system without locks; 0 for none.
int refused_lock = 0;
}  // namespace

// This program is linked with flock() wrapped.
extern "C" int __real_flock(int fd, int operation);
extern "C" int __wrap_flock(int fd, int operation) {
  // With refused_lock at 0, every call passes through to the real flock; otherwise every call
  // fails with that errno.
  if (refused_lock == 0) return __real_flock(fd, operation);
  errno = refused_lock;
  return -1;
}

namespace {

using testing_files::ReadFile;

const char kRecord[] = "\"N\",\"1/2/05\",\"\",\"\",\"note\",\"me\",\"\"\r\n";

std::string Mixed() { return ReadFile(std::string(MHC_FIXTURES) + "/mixed.txt"); }

std::string Garbage() {
  // A fixed seed gives the same bytes on every run, so the expected error text stays the same.
  std::mt19937 random(20261215);
  std::string bytes(64 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

void Chattr(const std::string& flag, const std::string& path) {
  // An immutable file or folder refuses writes even from its owner. A nonzero result from system
  // fails the test at once.
  ASSERT_EQ(std::system(("chattr " + flag + " '" + path + "'").c_str()), 0);
}

std::string WriteExport(testing_files::TempFolder& dir, const std::string& bytes) {
  // The export sits in its own folder, which is also where hvcnvt.cvt is created.
  testing_files::WriteFile(dir.File("export/cal.txt"), bytes);
  return dir.File("export/cal.txt");
}

std::string MixedExport(testing_files::TempFolder& dir) { return WriteExport(dir, Mixed()); }

// What a case does to the set-up before the click, and what the user must see after it.
struct BadInput {
  const char* name;
  // Returns the File box text; by default the export of the fixture's five records.
  std::function<std::string(testing_files::TempFolder&)> prepare = MixedExport;
  // Matched against the collected message boxes followed by the error-box events.
  std::vector<std::string> boxes;  // the message and error boxes, in order; $EXPORT is the
                                   // export folder's path
  std::size_t items = 0;           // the items in the store afterwards
  std::function<void(testing_files::TempFolder&)> clean_up = nullptr;
  // A missing or non-regular file snapshots as empty, so the rule also holds when the file does
  // not exist.
  const char* other = nullptr;  // another file in the test's folder that must not change
  // Another program acts at a known point of the run: at the first event `at` of the window,
  // it does `meanwhile`.
  const char* at = nullptr;
  std::function<void(testing_files::TempFolder&)> meanwhile = nullptr;
  const char* error_output = nullptr;  // what standard error must read, where it matters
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
    // An empty path, a missing path and anything that is not a regular file all give the same
    // default snapshot.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // Device and inode catch a file that was replaced by another one, even when the bytes are the
    // same.
    return {true, info.st_dev, info.st_ino, ReadFile(path)};
  }
  bool operator==(const FileSnapshot&) const = default;
  friend void PrintTo(const FileSnapshot& s, std::ostream* os) {
    *os << (s.regular ? "inode " + std::to_string(s.inode) + ", " + std::to_string(s.bytes.size()) +
                            " bytes"
                      : "no regular file");
  }
};

const std::string kOpenFailed = std::string("Error: ") + testing_texts::kUnableToOpenFile;

// For example, Failed("x") gives "Error: Conversion failed: x. 0 items converted.", so every case
// built with it posts nothing.
std::string Failed(const std::string& reason) {
  return "Error: Conversion failed: " + reason + ". 0 items converted.";
}
const std::string kSameFile = Failed("the export cannot be the intermediate file hvcnvt.cvt");
const std::string kNotRegular =
    Failed("hvcnvt.cvt is not a regular file but a named pipe, a device or a socket");

// Mode 0666 is still masked by the process umask.
void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }

// A listening socket's name in the file system; the socket itself may go. It is bound by a
// name relative to its folder, so a folder of any depth will do.
void BindSocket(const std::string& folder, const std::string& name) {
  // The current folder is kept as a descriptor so that fchdir can return to it after the relative
  // bind.
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path, so the zeroed address keeps a terminating zero.
  name.copy(address.sun_path, sizeof address.sun_path - 1);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(::fchdir(here), 0);
  ::close(here);
  // Checked only after the folder is restored, so a failed bind does not leave the test inside the
  // export folder.
  EXPECT_EQ(bound, 0);
}
const std::string kNoAccess = "Error: Unable to access Halvory!";
const std::string kReplaced =
    Failed("hvcnvt.cvt was replaced by another program after it was written");
const std::string kChangedDuringImport =
    "Error: Conversion failed: hvcnvt.cvt was changed by another program during the conversion. ";
const std::string kExportChanged = Failed("the export changed while it was being read");

// Points of a run where another program acts: the pass has the intermediate file and is about
// to read the export; the pass has closed both files; the import has opened the file.
const char kFoldBegins[] = "busy: Removing embedded CR/LF pairs, please wait.";
// Because `acted` lets only the first match act, the later idle event after the conversion never
// triggers a second action.
const char kFoldEnds[] = "idle: &Convert";
const char kImportOpened[] = "messages";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` does not
  // loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string Completed(int count) {
  return "Information: Conversion completed. " + std::to_string(count) + " items converted.";
}

// Rows built by position fill name, prepare, boxes, items, clean_up and other in that order. Rows
// with designated fields keep MixedExport as their prepare.
const std::vector<BadInput> kCases = {
    {"MissingFile", [](auto& dir) { return dir.File("export/missing.txt"); }, {kOpenFailed}, 0},
    {"Folder", [](auto& dir) { return dir.File("export"); }, {kOpenFailed}, 0},
    {"EmptyName", [](auto&) { return std::string(); }, {kOpenFailed}, 0},
    {"ReadOnlyExport",
     [](auto& dir) {
       std::string path = WriteExport(dir, Mixed());
       ::chmod(path.c_str(), 0444);
       // Read-only mode and the immutable flag together reject any write. clean_up clears the flag
       // so the folder can be removed afterwards.
       Chattr("+i", path);
       return path;
     },
     {Completed(5)},
     5,
     [](auto& dir) { Chattr("-i", dir.File("export/cal.txt")); }},
    {"UnwritableExportFolder",
     [](auto& dir) {
       std::string path = WriteExport(dir, Mixed());
       // An immutable folder refuses a new file, so hvcnvt.cvt cannot be created there.
       Chattr("+i", dir.File("export"));
       return path;
     },
     {Failed("cannot create hvcnvt.cvt in $EXPORT: Operation not permitted")},
     0,
     [](auto& dir) { Chattr("-i", dir.File("export")); }},
    {"FolderAtTheIntermediatePath",
     [](auto& dir) {
       std::filesystem::create_directory(dir.File("export/hvcnvt.cvt"));
       return WriteExport(dir, Mixed());
     },
     {Failed("cannot create hvcnvt.cvt in $EXPORT: Is a directory")},
     0},
    {"ExportWhereNoFileCanBeCreated",
     [](auto&) { return std::string("/proc/self/cmdline"); },
     {Failed("cannot create hvcnvt.cvt in /proc/self: No such file or directory")},
     0},
    {.name = "FileRenamedOntoTheIntermediateFileBeforeTheImport",
     .boxes = {kReplaced},
     .at = kFoldEnds,
     .meanwhile =
         [](auto& dir) {
           std::ofstream(dir.File("foreign.cvt"), std::ios::binary)
               << kRecord << kRecord << kRecord;
           // The rename puts another inode at the path between the folding pass and the import, so
           // the import posts nothing.
           std::filesystem::rename(dir.File("foreign.cvt"), dir.File("export/hvcnvt.cvt"));
         }},
    {.name = "LinkToTheWrittenFileSwappedInBeforeTheImport",
     .boxes = {kReplaced},
     .at = kFoldEnds,
     .meanwhile =
         [](auto& dir) {
           // The very file the pass wrote, but reached through a link.
           std::filesystem::rename(dir.File("export/hvcnvt.cvt"), dir.File("kept.cvt"));
           // The content is the same, but it is now reached through a symbolic link, and this too
           // counts as replaced.
           std::filesystem::create_symlink(dir.File("kept.cvt"), dir.File("export/hvcnvt.cvt"));
         }},
    {.name = "IntermediateFileCutBeforeTheImport",
     .boxes = {kChangedDuringImport + "0 items converted."},
     .at = kFoldEnds,
     .meanwhile =
         [](auto& dir) {
           // One byte shorter before the import opens the file, so the change is found before any
           // item is posted.
           std::filesystem::resize_file(dir.File("export/hvcnvt.cvt"), Mixed().size() - 1);
         }},
    {.name = "IntermediateFileCutDuringTheImport",
     .boxes = {kChangedDuringImport + "2 items converted."},
     .items = 2,
     .at = kImportOpened,
     .meanwhile =
         [](auto& dir) {
           // In the middle of the third record.
           const std::string folded = dir.File("export/hvcnvt.cvt");
           const std::size_t third = ReadFile(folded).find("\"T\",");
           ASSERT_NE(third, std::string::npos);
           // Cuts the file 10 bytes into the record found by "\"T\",", which the comment above
           // takes to be the third. The two records before it are posted.
           std::filesystem::resize_file(folded, third + 10);
         }},
    {.name = "IntermediateFileGrowsDuringTheImport",
     .boxes = {kChangedDuringImport + "5 items converted."},
     .items = 5,
     .at = kImportOpened,
     .meanwhile =
         [](auto& dir) {
           // One record is appended after the import has opened the file. All five original items
           // are posted before the growth is found.
           std::ofstream(dir.File("export/hvcnvt.cvt"), std::ios::binary | std::ios::app)
               << kRecord;
         }},
    {.name = "ExportCutWhileItIsRead",
     .boxes = {kExportChanged},
     .at = kFoldBegins,
     .meanwhile =
         [](auto& dir) {
           // The export is halved just before the folding pass reads it.
           std::filesystem::resize_file(dir.File("export/cal.txt"), Mixed().size() / 2);
         }},
    {.name = "ExportRewrittenInPlaceWhileItIsRead",
     .boxes = {kExportChanged},
     .at = kFoldBegins,
     .meanwhile =
         [](auto& dir) {
           // Of the same size: only its last write tells, set apart from the first one here
           // rather than left to the clock's resolution.
           const std::string path = dir.File("export/cal.txt");
           std::string other = Mixed();
           std::reverse(other.begin(), other.end());
           std::ofstream(path, std::ios::binary | std::ios::in) << other;
           // UTIME_OMIT leaves the access time alone, and the second entry sets a fixed
           // modification time.
           const timespec written[2] = {{0, UTIME_OMIT}, {978307200, 0}};
           ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), written, 0), 0);
         }},
    {.name = "NoLocksOnTheFileSystem",
     .prepare =
         [](auto& dir) {
           // Set in prepare and reset in clean_up, so only this row's run has locking refused. The
           // conversion still completes and writes a warning to standard error.
           refused_lock = ENOLCK;
           return WriteExport(dir, Mixed());
         },
     .boxes = {Completed(5)},
     .items = 5,
     .clean_up = [](auto&) { refused_lock = 0; },
     .error_output = "morvane-converter: files cannot be locked in $EXPORT, so a second "
                     "conversion in the same folder is not kept out there\n"},
    {"LinkAtTheIntermediatePath",
     [](auto& dir) {
       // The link's target does not exist; the row expects the link to be refused, not followed.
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
       // A second name for the export's own inode at the intermediate path.
       std::filesystem::create_hard_link(path, dir.File("export/hvcnvt.cvt"));
       return path;
     },
     {kSameFile},
     0},
    {"ExportIsALinkToTheIntermediateFile",
     [](auto& dir) {
       testing_files::WriteFile(dir.File("export/hvcnvt.cvt"), Mixed());
       // A relative link inside the export folder, so the export and the intermediate file are the
       // same file. That file is also checked as the other file that must not change.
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
       // A hard link to a file outside the export folder; keep.txt must keep its bytes.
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
       BindSocket(dir.File("export"), "hvcnvt.cvt");
       return WriteExport(dir, Mixed());
     },
     {kNotRegular},
     0},
    {"FifoAsTheExport",
     [](auto& dir) {
       // The fifo is refused like a missing file, and no items are posted.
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
       // The length argument keeps the embedded NUL bytes that would otherwise end the literal.
       // Both records are still posted.
       return WriteExport(
           dir, std::string("\"N\",\"1/2/05\",\"\",\"\",\"a\0b\",\"\0\",\"\"\r\n", 32) + kRecord);
     },
     {Completed(2)},
     2},
    {"FiftyMegabyteLine",
     [](auto& dir) {
       std::string note(50u << 20, 'x');
       // A line feed at every 81st position, all inside one quoted field that also holds a CR LF.
       for (std::size_t i = 80; i < note.size(); i += 81) note[i] = '\n';
       return WriteExport(
           dir, "\"N\",\"1/2/05\",\"\",\"\",\"long\r\n" + note + "\",\"me\",\"\"\r\n" + kRecord);
     },
     {Completed(2)},
     2},
    {"UnclosedQuote",
     [](auto& dir) {
       // The quote is never closed, so the two records after it fold into that one field and only
       // one item is posted.
       return WriteExport(
           dir, std::string("\"N\",\"1/2/05\",\"\",\"\",\"never closed\r\n") + kRecord + kRecord);
     },
     {Completed(1)},
     1},
    {"BadYear",
     [](auto& dir) {
       // The first record is posted before the bad year stops the run in an error box.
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
       // A file of non-database bytes named halvory.db in the test's folder.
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
  const BadInput& row = GetParam();
  std::filesystem::create_directories(dir_.File("export"));
  const std::string file = row.prepare(dir_);
  const std::string other = row.other ? dir_.File(row.other) : std::string();
  // Not const because the other program's action takes a new snapshot.
  FileSnapshot export_before = FileSnapshot::Of(file);
  const FileSnapshot other_before = FileSnapshot::Of(other);
  bool acted = false;
  // Called on every UI event, but it acts only once, at the first event that equals the row's
  // `at`.
  ui_.on_event = [&](const std::string& event) {
    if (acted || !row.at || event != row.at) return;
    acted = true;
    row.meanwhile(dir_);
    export_before = FileSnapshot::Of(file);  // as the other program left it
  };

  testing::internal::CaptureStderr();
  Convert(file);
  const std::string error_output = testing::internal::GetCapturedStderr();
  // Undone straight after the run, so immutable flags and refused_lock are cleared before any
  // check can fail.
  if (row.clean_up) row.clean_up(dir_);

  std::vector<std::string> boxes = ui_.Messages();
  for (const std::string& event : ui_.events) {
    if (event.starts_with("error box: ")) boxes.push_back(event);
  }
  std::vector<std::string> expected_boxes;
  for (const std::string& box : row.boxes) {
    expected_boxes.push_back(ReplaceAll(box, "$EXPORT", dir_.File("export")));
  }
  EXPECT_EQ(boxes, expected_boxes);
  // Catches an `at` text that the run never shows.
  EXPECT_EQ(acted, row.at != nullptr) << "the other program had its moment";
  if (row.error_output) {
    EXPECT_EQ(error_output, ReplaceAll(row.error_output, "$EXPORT", dir_.File("export")));
  }
  EXPECT_EQ(FileSnapshot::Of(file), export_before) << "the export is never changed";
  EXPECT_EQ(FileSnapshot::Of(other), other_before) << "nor is any other file";
  EXPECT_EQ(StoredItemCount(), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BadInputs, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInputs, AStoreLockedForLongerThanTheBusyTimeoutIsRefusedClearly) {
  // The store's connection reads its timeout when it opens, in the first run.
  testing_halvory::ScopedEnv timeout("HALVORY_BUSY_TIMEOUT_MS", "1000");
  std::filesystem::create_directories(dir_.File("export"));
  // The first run, over an empty export, creates the store and its account.
  Convert(WriteExport(dir_, ""));  // creates the store and the account
  testing_halvory::RawDb holder(store_path_);
  // Another connection holds the store in an exclusive transaction, so the next run's access waits
  // out the 1000 ms timeout and then fails.
  holder.Run("BEGIN EXCLUSIVE");
  ui_.events.clear();
  Convert(WriteExport(dir_, Mixed()));
  EXPECT_EQ(ui_.Messages(), std::vector<std::string>{kNoAccess});
  // Released only after the run, so the run meets the lock for the whole of its wait.
  holder.Run("ROLLBACK");
  EXPECT_EQ(Items().size(), 0u);
}

}  // namespace

// How the Windows file layer opens its files: the access it asks for and what it shares.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/text_reader.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Fixture that writes cal.txt holding "abc" and keeps one raw Win32 handle, other_, to play
// another program opening that file.
class WindowsFiles : public testing::Test {
 protected:
  // Every test starts from a fresh three-byte file at path_.
  void SetUp() override { path_ = folder_.Write("cal.txt", "abc"); }
  void TearDown() override {
    // Closes the last handle OpenOther opened, so a handle left open does not carry into the
    // folder's removal.
    if (other_ != INVALID_HANDLE_VALUE) CloseHandle(other_);
  }

  // Another program opening the same file; the system's error code, 0 when it opened.
  DWORD OpenOther(DWORD access, DWORD share) {
    // Only one other opener exists at a time: each call closes the previous handle before it opens
    // again.
    if (other_ != INVALID_HANDLE_VALUE) CloseHandle(other_);
    other_ = CreateFileA(path_.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    // Returns the Win32 error, for example ERROR_SHARING_VIOLATION when the two share modes clash.
    return other_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }

  testing_files::TempFolder folder_;
  std::string path_;
  HANDLE other_ = INVALID_HANDLE_VALUE;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Windows grants an open only when each handle's share mode permits the other's access, so the
// second opener, which shares reading only, can succeed only if OpenRead took no write access.
TEST_F(WindowsFiles, TheExportIsReadOnlyAndSharesReadingAndWriting) {
  platform::ByteFile file;
  ASSERT_EQ(file.OpenRead(path_).code(), 0);
  EXPECT_EQ(OpenOther(kReadWrite, kShareBoth), 0u) << "another program may still write it";
  EXPECT_EQ(OpenOther(GENERIC_READ, FILE_SHARE_READ), 0u) << "we do not write it";
  EXPECT_EQ(file.Close().code(), 0);
}

TEST_F(WindowsFiles, AnExportHeldByAnotherProgram) {
  // The other program writes and lets only readers in.
  ASSERT_EQ(OpenOther(kReadWrite, FILE_SHARE_READ), 0u);
  platform::ByteFile file;
  EXPECT_EQ(file.OpenRead(path_).code(), 0) << "reading is all we ask, and reading is shared";
  (void)file.Close();
  // Share mode 0 locks everyone out, so OpenRead fails with the system's code and the file stays
  // closed.
  ASSERT_EQ(OpenOther(kReadWrite, 0), 0u);
  EXPECT_EQ(file.OpenRead(path_).code(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(WindowsFiles, TheIntermediateFileIsReadWriteAndSharesReadingAndWriting) {
  platform::ByteFile file;
  // Opening the three-byte "abc" file through Create leaves it at zero bytes.
  ASSERT_EQ(file.Create(path_).code(), 0);
  EXPECT_EQ(fs::file_size(path_), 0u) << "emptied";
  EXPECT_EQ(OpenOther(kReadWrite, kShareBoth), 0u);
  EXPECT_EQ(OpenOther(GENERIC_READ, FILE_SHARE_READ), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
      << "we write it, so an opener that refuses writers cannot share it";
  (void)file.Close();
}

// A reader opened beforehand with full sharing does not block the open; a writer is refused both
// while the reader is open and, by the last check, before it opens.
TEST_F(WindowsFiles, TheTextReaderReadsSharingWithReadersOnly) {
  ASSERT_EQ(OpenOther(GENERIC_READ, kShareBoth), 0u);
  platform::TextReader reader;
  ASSERT_EQ(reader.Open(path_).code(), 0);
  std::string line;
  EXPECT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(OpenOther(kReadWrite, kShareBoth), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
      << "no writer while we read";
  reader.Close();

  ASSERT_EQ(OpenOther(kReadWrite, kShareBoth), 0u);
  EXPECT_EQ(reader.Open(path_).code(), ERROR_SHARING_VIOLATION) << "nor a writer before";
}

// The hold created by Create outlives Close; it shares reading, so the import can open, but after
// Release the import's own handle, which shares no writing, still blocks Create until the import
// closes.
TEST_F(WindowsFiles, ARunHoldsTheIntermediateFileFromItsCreationToTheImportsClose) {
  platform::ByteFile folded;
  ASSERT_EQ(folded.Create(path_).code(), 0);
  platform::FileHold hold = folded.KeepHold();
  ASSERT_EQ(folded.Close().code(), 0);
  platform::ByteFile second;
  EXPECT_EQ(second.Create(path_).code(), platform::kErrorInUse) << "held after the fold";

  platform::TextReader import;
  ASSERT_EQ(import.Open(path_).code(), 0) << "the hold lets the import read";
  hold.Release();
  EXPECT_EQ(second.Create(path_).code(), platform::kErrorInUse) << "the import shares no writing";
  import.Close();
  EXPECT_EQ(second.Create(path_).code(), 0);
  EXPECT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Close().code(), 0);
}

// What another program can still do to the files of a run, and what the run then sees.
TEST_F(WindowsFiles, TheImportReadsOnlyTheFileAndTheLengthThePassWrote) {
  platform::ByteFile folded;
  ASSERT_EQ(folded.Create(path_).code(), 0);
  ASSERT_EQ(folded
                .WriteBytes(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>("abcdef"), 6))
                .code(),
            0);
  // Records what identifies the file as written, so OpenWritten can later compare it with what it
  // finds.
  const platform::os::FileFacts written = folded.OpenedFacts();
  platform::FileHold hold = folded.KeepHold();
  ASSERT_EQ(folded.Close().code(), 0);
  const std::string foreign = folder_.Write("foreign.cvt", "abcdef");
  // Replacing the file needs delete access, which the hold does not share, so the move fails while
  // the hold lasts.
  EXPECT_FALSE(MoveFileExA(foreign.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "the hold shares no deleting, so nothing is swapped in while it lasts";

  // Writers are shared with until the import opens the file.
  ASSERT_EQ(OpenOther(GENERIC_WRITE, kShareBoth), 0u);
  // Moves to offset 3 and ends the file there, cutting "abcdef" to "abc".
  ASSERT_TRUE(SetFilePointer(other_, 3, nullptr, FILE_BEGIN) == 3 && SetEndOfFile(other_));
  platform::TextReader import;
  // The writer handle is still open, and OpenWritten shares no writing, so the open itself fails.
  EXPECT_EQ(import.OpenWritten(path_, written, 6).code(), static_cast<int>(ERROR_SHARING_VIOLATION))
      << "the import shares no writing";
  CloseHandle(other_);
  other_ = INVALID_HANDLE_VALUE;
  // Now the file opens, but its length is 3, not the 6 passed in, giving kErrorChanged.
  EXPECT_EQ(import.OpenWritten(path_, written, 6).code(), platform::kErrorChanged)
      << "cut before the import";

  hold.Release();
  ASSERT_TRUE(MoveFileExA(foreign.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING));
  // The new file has the same six bytes, so kErrorReplaced has to come from written, not from
  // content or length.
  EXPECT_EQ(import.OpenWritten(path_, written, 6).code(), platform::kErrorReplaced);
}

// The cut happens through a second handle while the file is open; ChangedSinceOpen compares
// against the open state and reports the change without reopening.
TEST_F(WindowsFiles, AnExportCutWhileItIsReadIsSeenChanged) {
  platform::ByteFile file;
  ASSERT_EQ(file.OpenRead(path_).code(), 0);
  bool changed = true;
  EXPECT_EQ(file.ChangedSinceOpen(changed).code(), 0);
  EXPECT_FALSE(changed);
  ASSERT_EQ(OpenOther(GENERIC_WRITE, kShareBoth), 0u);
  // Truncates the three-byte file to one byte.
  ASSERT_TRUE(SetFilePointer(other_, 1, nullptr, FILE_BEGIN) == 1 && SetEndOfFile(other_));
  EXPECT_EQ(file.ChangedSinceOpen(changed).code(), 0);
  EXPECT_TRUE(changed);
  (void)file.Close();
}

TEST(WindowsProgramFile, IsThisTestsExecutable) {
  const std::string path = platform::ProgramFilePath();
  ASSERT_GT(path.size(), 3u);
  // A second character ':' means the path starts with a drive letter.
  EXPECT_EQ(path[1], ':') << path;
  EXPECT_EQ(fs::path(path).filename(), "platform_tests.exe");
  // SiblingPath places the name in the executable's own folder.
  EXPECT_EQ(platform::SiblingPath(path, "hvcnvt.cvt"),
            (fs::path(path).parent_path() / "hvcnvt.cvt").string());
}

// The lead bytes come from the system code page: none in a single-byte one, and in a
// double-byte one (when the tests run under one) the same as the system says.
TEST(WindowsNativeRule, LeadBytesAreTheSystemCodePages) {
  ASSERT_TRUE(platform::kNativeRule.windows);
  ASSERT_NE(platform::kNativeRule.is_lead_byte, nullptr);
  // Checks all 256 byte values against the system's own answer.
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(platform::kNativeRule.is_lead_byte(static_cast<unsigned char>(byte)),
              IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE)
        << byte;
  }
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  // MaxCharSize 2 marks a double-byte code page; in single-byte ones only the loop above runs.
  if (info.MaxCharSize == 2) {
    // A character whose second byte is the backslash's value does not end the folder.
    std::string path = "C:\\d";
    // Takes the first lead byte at or above 0x81 in the system code page.
    for (int byte = 0x81; byte < 0x100; ++byte) {
      if (IsDBCSLeadByte(static_cast<BYTE>(byte))) {
        path += static_cast<char>(byte);
        break;
      }
    }
    path += "\\cal.txt";  // the '\' here is the character's trail byte
    // Because the backslash after the lead byte belongs to that character, the last real separator
    // is the one after "C:".
    EXPECT_EQ(platform::FolderOf(path), "C:\\");
  }
}

}  // namespace

/*
 * Tests the platform file layer as a caller sees it, through ByteFile for raw bytes, TextReader
 * for lines, FileHold for keeping a created file claimed after its close, and FileErrorText for
 * failure messages. Every test works in the temporary folder that the Files fixture owns, so files
 * it writes vanish with the fixture. Failures are compared by code: a file that did not open keeps
 * that open failure as the result of every later call until it is opened again. The parameterized
 * suites list the refusals of Create and the line-break rules of TextReader, one named case each.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "platform/text_reader.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_system::kFolderOpened;
using testing_system::kLinkRefused;
using testing_system::kNoSuchFile;

// Fixture for every test here; the two parameterized suites derive from it so that they share the
// same folder and helpers.
class Files : public testing::Test {
 protected:
  // Writes bytes to name inside the temporary folder and returns the full path, which callers hand
  // straight to OpenRead or Create.
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }
  // Reads a whole file written from bytes through TextReader and returns its lines in order; an
  // empty file gives an empty vector because AtEnd holds before the first read.
  std::vector<std::string> Lines(const std::string& bytes) {
    platform::TextReader reader;
    // EXPECT rather than ASSERT, so a failed open does not stop the helper; a reader that did not
    // open reports AtEnd, so the loop adds nothing.
    EXPECT_EQ(reader.Open(Write("lines.txt", bytes)).code(), 0);
    std::vector<std::string> lines;
    std::string line;
    while (!reader.AtEnd()) {
      reader.ReadLine(line);
      lines.push_back(line);
    }
    reader.Close();
    return lines;
  }

  testing_files::TempFolder folder_;
  // Declared after folder_ so it is built from an already constructed folder; swapping the two
  // members would read the path of an unbuilt object.
  const fs::path dir_{folder_.path()};
};

// Each call returns its own failure; a file that did not open fails every later call for the
// reason it did not, until it is opened again.
TEST_F(Files, EachCallReturnsItsOwnFailure) {
  platform::ByteFile file;
  EXPECT_EQ(file.Close().code(), platform::kErrorFileNotOpen) << "never opened";
  // From here on the failure sticks: reading, writing and closing all return kNoSuchFile rather
  // than kErrorFileNotOpen.
  EXPECT_EQ(file.OpenRead((dir_ / "missing").string()).code(), kNoSuchFile);
  EXPECT_FALSE(file.IsOpen());
  std::uint8_t byte = 0;
  EXPECT_EQ(file.ReadByte(byte).code(), kNoSuchFile);
  EXPECT_EQ(file.WriteByte('x').code(), kNoSuchFile);
  EXPECT_EQ(file.Close().code(), kNoSuchFile);
  // A successful open clears the kept failure, so later calls succeed again.
  EXPECT_EQ(file.OpenRead(Write("present", "x")).code(), 0);
  EXPECT_EQ(file.ReadByte(byte).code(), 0);
  EXPECT_EQ(file.Close().code(), 0);
  EXPECT_EQ(file.Close().code(), platform::kErrorFileNotOpen) << "closed";
}

TEST_F(Files, ErrorTextsAreTheSystemsWords) {
#ifdef _WIN32
  ASSERT_NE(testing_system::SystemMessage(kNoSuchFile), "");
  EXPECT_EQ(platform::FileErrorText(kNoSuchFile), testing_system::SystemMessage(kNoSuchFile));
  // A code the system has no words for still names itself.
  EXPECT_EQ(platform::FileErrorText(0x20001234), "System error 536875572");
#else
  EXPECT_EQ(platform::FileErrorText(ENOENT), "No such file or directory");
#endif
  EXPECT_EQ(platform::FileErrorText(platform::kErrorFileNotOpen), "File not open");
}

TEST_F(Files, CopiesEveryByteValueAcrossBufferBoundaries) {
  std::string bytes;
  // Since 7 is odd, i*7 % 256 runs through all 256 byte values in every 256 bytes (i=1 gives 7,
  // i=37 gives 259 % 256 = 3), so 200000 bytes repeat each value about 781 times.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  platform::ByteFile in, out;
  ASSERT_EQ(in.OpenRead(Write("in", bytes)).code(), 0);
  ASSERT_EQ(out.Create((dir_ / "out").string()).code(), 0);
  std::uint8_t byte;
  // Copies one byte at a time, so each read and write crosses whatever buffer edges ByteFile has
  // internally.
  while (!in.AtEnd()) {
    ASSERT_EQ(in.ReadByte(byte).code(), 0);
    ASSERT_EQ(out.WriteByte(byte).code(), 0);
  }
  EXPECT_EQ(in.Close().code(), 0);
  EXPECT_EQ(out.Close().code(), 0);
  EXPECT_EQ(ReadFile((dir_ / "out").string()), bytes);
}

TEST_F(Files, ReadOnlyFileOpensForReading) {
  std::string path = Write("ro", "abc");
  ::chmod(path.c_str(), 0444);
  platform::ByteFile file;
  EXPECT_EQ(file.OpenRead(path).code(), 0);
  EXPECT_TRUE(file.IsOpen());
  (void)file.Close();
  ::chmod(path.c_str(), 0644);  // so that the folder can be removed on every system
}

TEST_F(Files, AFolderDoesNotOpenAsAFile) {
  platform::ByteFile file;
  // The temporary folder's own path is opened, so the failure has to come from the folder check
  // and not from a missing file.
  EXPECT_EQ(file.OpenRead(dir_.string()).code(), kFolderOpened);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(Files, CreateEmptiesAnExistingFile) {
  std::string target = Write("target", "keep me");
  platform::ByteFile file;
  // The target already holds "keep me"; after one written byte it holds only "y", so Create
  // truncates rather than overwriting in place.
  EXPECT_EQ(file.Create(target).code(), 0);
  EXPECT_EQ(file.WriteByte('y').code(), 0);
  EXPECT_EQ(file.Close().code(), 0);
  EXPECT_EQ(ReadFile(target), "y");
}

TEST_F(Files, CreateNeverFollowsALink) {
  std::string target = Write("target", "keep me");
  if (!testing_system::MakeSymlink(target, dir_ / "link")) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  platform::ByteFile file;
  EXPECT_EQ(file.Create((dir_ / "link").string()).code(), kLinkRefused);
  EXPECT_FALSE(file.IsOpen());
  // writes fail, for the reason the file did not open
  EXPECT_EQ(file.WriteByte('x').code(), kLinkRefused);
  EXPECT_EQ(ReadFile(target), "keep me");
}

// What may stand where a file is created: each refusal leaves the file there as it was.
struct Refusal {
  const char* name;
  // Makes what stands at "out" in the folder, beside the file "in" that is being read; returns
  // the code of the refusal.
  std::function<int(const fs::path& dir)> prepare;
  const char* target = "out";  // the file to create
  // Lets gtest print a case by its name instead of dumping the struct's bytes.
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class CreateRefuses : public Files, public testing::WithParamInterface<Refusal> {};

// "in" stays open through reader while each case builds what stands at the target, and both the
// up-front CheckCreate and the real Create must give the same refusal code for that case.
TEST_P(CreateRefuses, WithoutChangingOrWaitingOnWhatIsThere) {
  platform::ByteFile reader;
  ASSERT_EQ(reader.OpenRead(Write("in", "being read")).code(), 0);
  const int code = GetParam().prepare(dir_);
  const std::string out = (dir_ / GetParam().target).string();
  // Only a regular file is read back; opening a named pipe for reading would block with no writer.
  const bool regular = fs::is_regular_file(out);
  const std::string before = regular ? ReadFile(out) : std::string();

  EXPECT_EQ(platform::ByteFile::CheckCreate(out, &reader).code(), code) << "seen beforehand";
  platform::ByteFile file;
  EXPECT_EQ(file.Create(out, &reader).code(), code);
  EXPECT_FALSE(file.IsOpen());
  // A refused Create leaves nothing to hold, so KeepHold returns an empty hold.
  EXPECT_FALSE(file.KeepHold().Holds());
  if (regular) {
    EXPECT_EQ(ReadFile(out), before);
  }
  (void)reader.Close();
}

// Cases: target "in" makes the file being read the one to create; a hard link gives that same file
// a second name; a hard link to "other" makes "out" a name of some other file (kErrorOtherNames);
// a FIFO at "out" is not a regular file. The pipe case exists only off Windows.
INSTANTIATE_TEST_SUITE_P(Files, CreateRefuses,
                         testing::ValuesIn(std::vector<Refusal>{
                             {"TheFileBeingRead",
                              [](const fs::path&) { return platform::kErrorSameFile; }, "in"},
                             {"TheFileBeingReadUnderASecondName",
                              [](const fs::path& dir) {
                                fs::create_hard_link(dir / "in", dir / "out");
                                return platform::kErrorSameFile;
                              }},
                             {"AnotherFilesSecondName",
                              [](const fs::path& dir) {
                                testing_files::WriteFile(dir / "other", "keep me");
                                fs::create_hard_link(dir / "other", dir / "out");
                                return platform::kErrorOtherNames;
                              }},
#ifndef _WIN32
                             {"ANamedPipe",
                              [](const fs::path& dir) {
                                EXPECT_EQ(::mkfifo((dir / "out").string().c_str(), 0666), 0);
                                return platform::kErrorNotRegularFile;
                              }},
#endif
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// The hold taken before Close keeps the file claimed: a second Create fails with kErrorInUse and
// leaves "held" in place, and only after Release can Create succeed and empty it.
TEST_F(Files, ACreatedFileStaysHeldPastItsCloseUntilTheHoldIsReleased) {
  const std::string out = (dir_ / "out").string();
  platform::ByteFile first;
  ASSERT_EQ(first.Create(out).code(), 0);
  ASSERT_EQ(first
                .WriteBytes(
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("held"), 4))
                .code(),
            0);
  platform::FileHold hold = first.KeepHold();
  ASSERT_EQ(first.Close().code(), 0);
  ASSERT_TRUE(hold.Holds());

  platform::ByteFile second;
  EXPECT_EQ(second.Create(out).code(), platform::kErrorInUse);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(ReadFile(out), "held");

  hold.Release();
  EXPECT_EQ(second.Create(out).code(), 0);
  EXPECT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Close().code(), 0);
  EXPECT_EQ(ReadFile(out), "");
}

#ifndef _WIN32
// Both a FIFO and /dev/zero are refused up front; reading either would never end (the FIFO would
// wait for a writer), so the test only passes if OpenRead checks the file type first.
TEST_F(Files, ANamedPipeOrADeviceIsNoExportAndIsNotWaitedOn) {
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    platform::ByteFile file;
    EXPECT_EQ(file.OpenRead(path).code(), platform::kErrorNotRegularFile) << path;
    EXPECT_FALSE(file.IsOpen()) << path;
  }
}
#endif

#ifndef _WIN32
// Another program rewrites the file while it is read, the way a pass reads an export.
TEST_F(Files, AFileThatShrankBelowWhatWasReadStaysChangedWhenItIsPutBack) {
  // One block plus 4096 bytes, so the file is larger than a single block.
  const std::string bytes(platform::ByteFile::kBlockSize + 4096, 'e');
  const std::string path = Write("export.txt", bytes);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  platform::ByteFile file;
  ASSERT_EQ(file.OpenRead(path).code(), 0);
  std::span<const std::uint8_t> ahead;
  ASSERT_EQ(file.ReadAhead(ahead).code(), 0);
  // Marks what ReadAhead returned as read, so the read position is past the 100 bytes the file is
  // cut to below.
  file.Consume(ahead.size());
  bool changed = true;
  EXPECT_EQ(file.ChangedSinceOpen(changed).code(), 0);
  EXPECT_FALSE(changed);

  fs::resize_file(path, 100);
  EXPECT_TRUE(file.AtEnd()) << "what was read is past its new end";
  // The file is written back at full length and its times restored, so size and last write match
  // the values it had at open; the shrink seen while reading must still count as a change.
  Write("export.txt", bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(file.ChangedSinceOpen(changed).code(), 0);
  EXPECT_TRUE(changed) << "its size and last write are as they were";
}
#endif

TEST_F(Files, ReadPastTheEndFailsWithoutMoving) {
  platform::ByteFile file;
  ASSERT_EQ(file.OpenRead(Write("one", "z")).code(), 0);
  std::uint8_t byte = 0;
  EXPECT_EQ(file.ReadByte(byte).code(), 0);
  EXPECT_TRUE(file.AtEnd());
  // The failed read leaves byte as the earlier read set it, 'z', and does not advance.
  EXPECT_EQ(file.ReadByte(byte).code(), platform::kErrorReadPastEnd);
  EXPECT_EQ(byte, 'z');
}

// One TextReader case: the raw file bytes and the lines expected from them.
struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class LineEnds : public Files, public testing::WithParamInterface<LineCase> {};

// Each case runs through the fixture's Lines helper, which reads until AtEnd.
TEST_P(LineEnds, SplitsAsExpected) { EXPECT_EQ(Lines(GetParam().bytes), GetParam().lines); }

// CR, LF and CRLF each end one line, while LF then CR is two breaks. A run of 0x1A bytes counts as
// padding only when nothing but 0x1A follows it to the end, and explicit lengths keep the NUL
// byte. Literals such as "a\x1A" "b" are split so the hex escape does not take the next letter as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    TextReader, LineEnds,
    testing::ValuesIn(std::vector<LineCase>{
        {"CrLf", "a\r\nb\r\n", {"a", "b"}},
        {"LoneCr", "a\rb\r", {"a", "b"}},
        {"LoneLf", "a\nb\n", {"a", "b"}},
        {"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
        {"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
        {"LastLineWithoutBreak", "a\r\nlast", {"a", "last"}},
        {"EmptyLines", "\r\n\r\n", {"", ""}},
        {"EmptyFile", "", {}},
        {"SubIsAnOrdinaryByte",
         std::string("a\x1A"
                     "b\r\nc",
                     6),
         {"a\x1A"
          "b",
          "c"}},
        {"SubRunAtTheEndIsPadding", "a\r\nb\x1A\r\nc\x1A\x1A", {"a", "b\x1A", "c"}},
        {"SubLineAtTheEndIsPadding", "a\r\n" + std::string(70000, '\x1A'), {"a", ""}},
        {"SubBeforeOtherBytesIsText", "a\r\n\x1A\x1A ", {"a", "\x1A\x1A "}},
        {"NulAndMarkKept", std::string("x\0\xFEy", 4), {std::string("x\0\xFEy", 4)}},
    }),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Lines of 65535 and 300000 bytes are far longer than a read, and the CRLF after the first line
// straddles two reads, yet it must still count as a single break.
TEST_F(Files, LinesLongerThanTheBufferAndACrLfSplitAcrossReads) {
  const std::string first(65535, 'a');  // its CR is the last byte of the first read
  const std::string second(300000, 'b');
  EXPECT_EQ(Lines(first + "\r\n" + second + "\r\nc"),
            (std::vector<std::string>{first, second, "c"}));
}

TEST_F(Files, OpeningAMissingFileLeavesTheReaderAtItsEnd) {
  platform::TextReader reader;
  // The path is inside the fixture's folder and was never written.
  EXPECT_EQ(reader.Open((dir_ / "missing").string()).code(), kNoSuchFile);
  EXPECT_TRUE(reader.AtEnd());
  // Failure() returns the same code as Open, so a caller can find out later why the reader is at
  // its end.
  EXPECT_EQ(reader.Failure().code(), kNoSuchFile) << "the reader's failure is why it did not open";
}

}  // namespace

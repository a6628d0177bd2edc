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

class Files : public testing::Test {
 protected:
  void SetUp() override { platform::ClearFileError(); }

  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }
  std::vector<std::string> Lines(const std::string& bytes) {
    platform::TextReader reader;
    reader.Open(Write("lines.txt", bytes));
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
  const fs::path dir_{folder_.path()};
};

TEST_F(Files, PendingErrorIsKeptUntilTakenAndOverwrittenByTheNextFailure) {
  platform::ByteFile file;
  file.OpenRead((dir_ / "missing").string());
  EXPECT_FALSE(file.IsOpen());
  file.OpenRead(Write("present", "x"));  // a success leaves the error as it was
  EXPECT_TRUE(file.IsOpen());
  file.Close();
  file.Close();  // never open now: overwrites the earlier failure
  EXPECT_EQ(platform::TakeFileError(), platform::kErrorFileNotOpen);
  EXPECT_EQ(platform::TakeFileError(), 0);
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
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  platform::ByteFile in, out;
  in.OpenRead(Write("in", bytes));
  out.Create((dir_ / "out").string());
  std::uint8_t byte;
  while (!in.AtEnd() && in.ReadByte(byte)) out.WriteByte(byte);
  in.Close();
  out.Close();
  EXPECT_EQ(platform::TakeFileError(), 0);
  EXPECT_EQ(ReadFile((dir_ / "out").string()), bytes);
}

TEST_F(Files, ReadOnlyFileOpensForReading) {
  std::string path = Write("ro", "abc");
  ::chmod(path.c_str(), 0444);
  platform::ByteFile file;
  file.OpenRead(path);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(platform::TakeFileError(), 0);
  file.Close();
  ::chmod(path.c_str(), 0644);  // so that the folder can be removed on every system
}

TEST_F(Files, AFolderDoesNotOpenAsAFile) {
  platform::ByteFile file;
  file.OpenRead(dir_.string());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(platform::TakeFileError(), kFolderOpened);
}

TEST_F(Files, CreateEmptiesAnExistingFile) {
  std::string target = Write("target", "keep me");
  platform::ByteFile file;
  file.Create(target);
  file.WriteByte('y');
  file.Close();
  EXPECT_EQ(platform::TakeFileError(), 0);
  EXPECT_EQ(ReadFile(target), "y");
}

TEST_F(Files, CreateNeverFollowsALink) {
  std::string target = Write("target", "keep me");
  if (!testing_system::MakeSymlink(target, dir_ / "link")) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  platform::ByteFile file;
  file.Create((dir_ / "link").string());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(platform::TakeFileError(), kLinkRefused);
  file.WriteByte('x');  // writes fail, for the reason the file did not open
  EXPECT_EQ(platform::TakeFileError(), kLinkRefused);
  EXPECT_EQ(ReadFile(target), "keep me");
}

// What may stand where a file is created: each refusal leaves the file there as it was.
struct Refusal {
  const char* name;
  // Makes what stands at "out" in the folder, beside the file "in" that is being read; returns
  // the code of the refusal.
  std::function<int(const fs::path& dir)> prepare;
  const char* target = "out";  // the file to create
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class CreateRefuses : public Files, public testing::WithParamInterface<Refusal> {};

TEST_P(CreateRefuses, WithoutChangingOrWaitingOnWhatIsThere) {
  platform::ByteFile reader;
  reader.OpenRead(Write("in", "being read"));
  const int code = GetParam().prepare(dir_);
  const std::string out = (dir_ / GetParam().target).string();
  const bool regular = fs::is_regular_file(out);
  const std::string before = regular ? ReadFile(out) : std::string();
  platform::ClearFileError();

  platform::ByteFile file;
  file.Create(out, &reader);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(platform::TakeFileError(), code);
  EXPECT_FALSE(file.KeepHold().Holds());
  if (regular) {
    EXPECT_EQ(ReadFile(out), before);
  }
  reader.Close();
}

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

TEST_F(Files, ACreatedFileStaysHeldPastItsCloseUntilTheHoldIsReleased) {
  const std::string out = (dir_ / "out").string();
  platform::ByteFile first;
  first.Create(out);
  first.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("held"), 4));
  platform::FileHold hold = first.KeepHold();
  first.Close();
  ASSERT_TRUE(hold.Holds());
  ASSERT_EQ(platform::TakeFileError(), 0);

  platform::ByteFile second;
  second.Create(out);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(platform::TakeFileError(), platform::kErrorInUse);
  EXPECT_EQ(ReadFile(out), "held");

  hold.Release();
  second.Create(out);
  EXPECT_TRUE(second.IsOpen());
  second.Close();
  EXPECT_EQ(platform::TakeFileError(), 0);
  EXPECT_EQ(ReadFile(out), "");
}

#ifndef _WIN32
TEST_F(Files, ANamedPipeOrADeviceIsNoExportAndIsNotWaitedOn) {
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    platform::ByteFile file;
    file.OpenRead(path);
    EXPECT_FALSE(file.IsOpen()) << path;
    EXPECT_EQ(platform::TakeFileError(), platform::kErrorNotRegularFile) << path;
  }
}
#endif

#ifndef _WIN32
// Another program rewrites the file while it is read, the way a pass reads an export.
TEST_F(Files, AFileThatShrankBelowWhatWasReadStaysChangedWhenItIsPutBack) {
  const std::string bytes(platform::ByteFile::kBlockSize + 4096, 'e');
  const std::string path = Write("export.txt", bytes);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  platform::ByteFile file;
  file.OpenRead(path);
  file.Consume(file.ReadAhead().size());
  EXPECT_FALSE(file.ChangedSinceOpen());

  fs::resize_file(path, 100);
  EXPECT_TRUE(file.AtEnd()) << "what was read is past its new end";
  Write("export.txt", bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_TRUE(file.ChangedSinceOpen()) << "its size and last write are as they were";
  EXPECT_EQ(platform::PendingFileError(), 0);
}
#endif

TEST_F(Files, ReadPastTheEndFailsWithoutMoving) {
  platform::ByteFile file;
  file.OpenRead(Write("one", "z"));
  std::uint8_t byte = 0;
  EXPECT_TRUE(file.ReadByte(byte));
  EXPECT_TRUE(file.AtEnd());
  EXPECT_FALSE(file.ReadByte(byte));
  EXPECT_EQ(platform::TakeFileError(), platform::kErrorReadPastEnd);
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class LineEnds : public Files, public testing::WithParamInterface<LineCase> {};

TEST_P(LineEnds, SplitsAsExpected) { EXPECT_EQ(Lines(GetParam().bytes), GetParam().lines); }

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

TEST_F(Files, LinesLongerThanTheBufferAndACrLfSplitAcrossReads) {
  const std::string first(65535, 'a');  // its CR is the last byte of the first read
  const std::string second(300000, 'b');
  EXPECT_EQ(Lines(first + "\r\n" + second + "\r\nc"),
            (std::vector<std::string>{first, second, "c"}));
}

TEST_F(Files, OpeningAMissingFileLeavesTheReaderAtItsEnd) {
  platform::TextReader reader;
  reader.Open((dir_ / "missing").string());
  EXPECT_EQ(platform::TakeFileError(), kNoSuchFile);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_TRUE(reader.Failed());
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "conversion/steps.h"
#include "platform/file_error.h"
#include "tests/support/fake_conversion_ui.h"
#include "tests/support/files.h"
#include "tests/support/system.h"

namespace {

using testing_conversion::FakeUi;
using testing_files::ReadFile;

const std::vector<std::string> kBusyThenIdle = {"busy: Removing embedded CR/LF pairs, please wait.",
                                                "idle: &Convert"};

// Folds export bytes through the pass as the run sets it up: InputFile open at its start.
class Folding : public testing::Test {
 protected:
  std::string Fold(const std::string& bytes) {
    ui_.file_box = folder_.Write("cal.txt", bytes);
    EXPECT_EQ(state_.InputFile.OpenRead(ui_.file_box).code(), 0);
    folded_ = {};  // an earlier fold's hold would refuse this one the file
    folded_ = conversion::DelEmbCRLF(state_, ui_);
    return ReadFile(folder_.File("hvcnvt.cvt"));
  }

  testing_files::TempFolder folder_;
  FakeUi ui_;
  conversion::ProgramState state_;
  conversion::FoldedExport folded_;
};

struct FoldCase {
  const char* name;
  std::string input;
  std::string folded;
  friend void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }
};

class FoldBytes : public Folding, public testing::WithParamInterface<FoldCase> {};

// Where a row's bytes stand in the export: the pass folds sixteen bytes at a time while 32 or
// more are left in a block and one at a time after that, and carries its state from one block
// to the next, so each row is run where each of those meets it.
struct Layout {
  const char* name;
  std::size_t before;  // plain bytes ahead of the row
  std::size_t after;   // plain bytes after it
};
constexpr std::size_t kBlock = platform::ByteFile::kBlockSize;

TEST_P(FoldBytes, WritesTheFoldedExport) {
  const FoldCase& row = GetParam();
  const Layout layouts[] = {
      {"alone", 0, 0},
      {"first in the chunks", 0, 48},
      {"seventeen bytes in", 17, 48},
      {"forty bytes in", 40, 48},
      {"across the edge of a block", kBlock - row.input.size() / 2, 48},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ui_.events.clear();
    const std::string before(layout.before, 'x'), after(layout.after, 'y');
    const std::string got = Fold(before + row.input + after);
    EXPECT_TRUE(got.starts_with(before));
    EXPECT_EQ(got.substr(std::min(before.size(), got.size())), row.folded + after);
    EXPECT_FALSE(folded_.failure);
    EXPECT_EQ(folded_.length, got.size());
    EXPECT_EQ(ui_.events, kBusyThenIdle);
    EXPECT_FALSE(state_.InputFile.IsOpen());
    EXPECT_FALSE(state_.FoldedFile.IsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, FoldBytes,
    testing::ValuesIn(std::vector<FoldCase>{
        {"CrLfInsideQuotes", "\"a\r\nb\"\r\n",
         "\"a\xFE"
         "b\"\r\n"},
        {"LoneCrInsideQuotes", "\"a\rb\"\r\n",
         "\"a\xFE"
         "b\"\r\n"},
        {"LoneLfInsideQuotes", "\"a\nb\"\n",
         "\"a\xFE"
         "b\"\n"},
        {"LfCrInsideQuotesIsTwoBreaks", "\"a\n\rb\"",
         "\"a\xFE\xFE"
         "b\""},
        {"CrCrLfInsideQuotes", "\"a\r\r\nb\"",
         "\"a\xFE\xFE"
         "b\""},
        {"BreaksOutsideQuotesKept", "\"a\"\r\n\"b\"\r\"c\"\n", "\"a\"\r\n\"b\"\r\"c\"\n"},
        {"CrLastInsideThenLfOutside", "\"a\r\"\n", "\"a\xFE\"\n"},
        {"DoubledQuoteChangesNothing", "\"say \"\"hi\"\"\r\nnow\"", "\"say \"\"hi\"\"\xFEnow\""},
        {"UnclosedQuoteFoldsTheRest", "\"a\",\"b\r\nc\r\nd\r\n",
         "\"a\",\"b\xFE"
         "c\xFE"
         "d\xFE"},
        {"EmptyExport", "", ""},
        {"MarkAndSubCopied", "\xFE\x1A\"\xFE\x1A\"", "\xFE\x1A\"\xFE\x1A\""},
        {"NulBytesCopied", std::string("\"\0\"\0", 4), std::string("\"\0\"\0", 4)},
    }));

TEST_F(Folding, ASecondRunOverwritesTheFirst) {
  Fold(std::string(1000, 'x'));
  EXPECT_EQ(Fold("\"short\""), "\"short\"");
}

TEST_F(Folding, ALinkAtTheIntermediatePathIsNotFollowed) {
  const std::string target = folder_.Write("elsewhere.txt", "untouched");
  if (!testing_system::MakeSymlink(target, folder_.File("hvcnvt.cvt"))) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  Fold("\"a\r\nb\"");
  EXPECT_EQ(folded_.failure.error.code(), testing_system::kLinkRefused);
  EXPECT_EQ(folded_.failure.step, conversion::FileFailure::Step::kCreate);
  EXPECT_EQ(ReadFile(target), "untouched");
  EXPECT_FALSE(state_.InputFile.IsOpen());
  EXPECT_EQ(ui_.events, kBusyThenIdle);
}

TEST_F(Folding, AnUnwritableFolderHandsTheFailureOnAndReadsTheWholeInput) {
  ui_.file_box = folder_.Write("cal.txt", std::string(200000, 'q'));
  ASSERT_EQ(state_.InputFile.OpenRead(ui_.file_box).code(), 0);
#ifdef _WIN32
  // Windows has no unwritable folder for its administrator; a folder standing at the
  // intermediate path refuses the creation as well.
  std::filesystem::create_directory(folder_.File("hvcnvt.cvt"));
  folded_ = conversion::DelEmbCRLF(state_, ui_);
  EXPECT_EQ(folded_.failure.error.code(), testing_system::kFolderOpened);
  EXPECT_TRUE(std::filesystem::is_directory(folder_.File("hvcnvt.cvt")));
#else
  ASSERT_EQ(std::system(("chattr +i " + folder_.path()).c_str()), 0);
  folded_ = conversion::DelEmbCRLF(state_, ui_);
  std::system(("chattr -i " + folder_.path()).c_str());
  // Every write and the close fail for the reason the intermediate file did not open.
  EXPECT_EQ(folded_.failure.error.code(), EPERM);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("hvcnvt.cvt")));
#endif
  EXPECT_EQ(folded_.failure.step, conversion::FileFailure::Step::kCreate);
  EXPECT_FALSE(state_.InputFile.IsOpen());
}

}  // namespace

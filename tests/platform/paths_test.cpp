/*
 * Tests FolderOf and SiblingPath under the Windows and POSIX path rules, with each case giving a
 * path, its expected folder and the expected path of hvcnvt.cvt beside it. Under the Windows rule
 * a backslash and a drive colon split names, while a forward slash is part of a name. Under the
 * POSIX rule only '/' separates. A separate test gives the Windows rule a lead-byte function so
 * that a trail byte with the backslash's value does not split, and ProgramFilePath is checked to
 * be absolute.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using platform::FolderOf;
using platform::SiblingPath;

// One path case; the sibling is what SiblingPath gives for hvcnvt.cvt.
struct PathCase {
  const char* name;
  const char* path;
  const char* folder;
  const char* sibling;  // of "hvcnvt.cvt"
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsRule : public testing::TestWithParam<PathCase> {};
class PosixRule : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsRule, FolderAndSibling) {
  const PathCase& c = GetParam();
  // The rule is passed explicitly, so both suites run on any platform.
  EXPECT_EQ(FolderOf(c.path, platform::kWindowsRule), c.folder);
  EXPECT_EQ(SiblingPath(c.path, "hvcnvt.cvt", platform::kWindowsRule), c.sibling);
}

TEST_P(PosixRule, FolderAndSibling) {
  const PathCase& c = GetParam();
  EXPECT_EQ(FolderOf(c.path, platform::kPosixRule), c.folder);
  EXPECT_EQ(SiblingPath(c.path, "hvcnvt.cvt", platform::kPosixRule), c.sibling);
}

std::string CaseName(const testing::TestParamInfo<PathCase>& info) { return info.param.name; }

// A root keeps its separator ("C:\" and "\") and a drive-relative path keeps "C:", so the sibling
// joins with no extra separator; "C:/x/cal.txt" splits only after the colon, giving folder "C:".
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsRule,
    testing::ValuesIn(std::vector<PathCase>{
        {"InFolder", R"(C:\exports\cal.txt)", R"(C:\exports)", R"(C:\exports\hvcnvt.cvt)"},
        {"DriveRoot", R"(C:\cal.txt)", R"(C:\)", R"(C:\hvcnvt.cvt)"},
        {"BareName", "cal.txt", "", "hvcnvt.cvt"},
        {"RootOfCurrentDrive", R"(\cal.txt)", R"(\)", R"(\hvcnvt.cvt)"},
        {"DriveRelative", "C:cal.txt", "C:", "C:hvcnvt.cvt"},
        {"UncShare", R"(\\server\share\cal.txt)", R"(\\server\share)",
         R"(\\server\share\hvcnvt.cvt)"},
        {"DoubledSeparatorKept", R"(C:\a\\cal.txt)", R"(C:\a\\)", R"(C:\a\\hvcnvt.cvt)"},
        {"ForwardSlashIsAName", "C:/x/cal.txt", "C:", "C:hvcnvt.cvt"},
        {"Empty", "", "", "hvcnvt.cvt"},
    }),
    CaseName);

// Backslashes and colons are ordinary name bytes here, so those paths have an empty folder;
// "/tmp/" loses its trailing slash in the folder but the sibling puts it back.
INSTANTIATE_TEST_SUITE_P(Paths, PosixRule,
                         testing::ValuesIn(std::vector<PathCase>{
                             {"InFolder", "/home/u/cal.txt", "/home/u", "/home/u/hvcnvt.cvt"},
                             {"Root", "/cal.txt", "/", "/hvcnvt.cvt"},
                             {"BareName", "cal.txt", "", "hvcnvt.cvt"},
                             {"Relative", "exports/cal.txt", "exports", "exports/hvcnvt.cvt"},
                             {"BackslashIsAName", R"(a\b.txt)", "", "hvcnvt.cvt"},
                             {"ColonIsAName", "c:cal.txt", "", "hvcnvt.cvt"},
                             {"FolderOnly", "/tmp/", "/tmp", "/tmp/hvcnvt.cvt"},
                         }),
                         CaseName);

// Shift-JIS style lead bytes: the byte after one is never a separator.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A rule built with a lead-byte function, compared with kWindowsRule on the same bytes.
TEST(WindowsRuleDoubleByte, TrailByteIsNotASeparator) {
  const platform::PathRule rule{true, IsLeadByte};
  // 0x95 0x5C is one character whose second byte has the backslash's value.
  const std::string path =
      "C:\\d\x95\x5C"
      "cal.txt";
  EXPECT_EQ(FolderOf(path, rule), "C:\\");
  // Without a lead-byte function 0x5C splits the path, so the folder ends with the lone lead byte
  // 0x95.
  EXPECT_EQ(FolderOf(path, platform::kWindowsRule), "C:\\d\x95");
}

TEST(ProgramFile, IsAnAbsolutePathToThisTest) {
  const std::string path = platform::ProgramFilePath();
  ASSERT_FALSE(path.empty());
  // ProgramFilePath must not depend on the current directory.
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  EXPECT_NE(path.find("platform_tests"), std::string::npos);
}

}  // namespace

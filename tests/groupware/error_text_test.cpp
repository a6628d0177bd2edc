/*
 * Checks the message a ComponentError gives for an error code and a UTF-16 description. The text
 * stops at the first NUL, trailing controls (DEL and C1 included), blanks and periods are cut, and
 * inner controls stay. An empty result falls back to "OLE error" followed by the code in hex.
 * TrimErrorText is also checked on its own for DEL.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/automation_error.h"

namespace {

using namespace std::string_view_literals;

// A code without a system text, so that every row reads the same on every system.
constexpr auto kNoSystemText = static_cast<groupware::HResult>(0x8004ABCD);

struct DescriptionCase {
  const char* name;
  std::u16string_view description;
  std::string expected;
  // gtest prints the case by its name instead of dumping the UTF-16 view.
  friend void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }
};

class ComponentErrorText : public testing::TestWithParam<DescriptionCase> {
 protected:
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_P(ComponentErrorText, IsWhatTheUserReads) {
  const groupware::AutomationError error =
      groupware::ComponentError(kNoSystemText, GetParam().description);
  EXPECT_EQ(error.what(), GetParam().expected);
  EXPECT_EQ(error.code(), kNoSystemText);
}

// The sv literals keep their full length, so the text after an embedded NUL really reaches
// ComponentError.
INSTANTIATE_TEST_SUITE_P(Descriptions, ComponentErrorText,
                         testing::ValuesIn(std::vector<DescriptionCase>{
                             {"NulEndsTheDescription", u"Disk full.\0 on drive C"sv, "Disk full"},
                             {"NulFirstFallsBackToTheCode", u"\0Disk full"sv, "OLE error 8004ABCD"},
                             {"TrailingDeleteCut", u"Disk full\u007F"sv, "Disk full"},
                             {"TrailingC1ControlsCut", u"Disk full\u0085.\u009F"sv, "Disk full"},
                             {"OnlyControlsFallBackToTheCode", u"\u007F\u0085 .\t"sv,
                              "OLE error 8004ABCD"},
                             {"InnerControlsKept", u"Disk\u007Ffull!"sv, "Disk\u007Ffull!"},
                         }),
                         [](const testing::TestParamInfo<DescriptionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TrimErrorText, CutsDeleteAsAControlCharacter) {
  EXPECT_EQ(groupware::TrimErrorText("Not found\u007F. \u007F"), "Not found");
  // Trimming alone yields an empty string; the fallback to the code is ComponentError's.
  EXPECT_EQ(groupware::TrimErrorText("\u007F"), "");
}

}  // namespace

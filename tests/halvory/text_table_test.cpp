// How the halvory command shows text on a terminal: its width in columns, cut to fit, and
// escaped where it could steer, reorder or hide the terminal's text.
#include "halvory/cli/text_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "halvory/ical/printable.h"

namespace testing_halvory {
namespace {

using halvory::cli::CutToWidth;
using halvory::cli::DisplayWidth;
using halvory::cli::TextTable;
using halvory::ical::Printable;

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndCombiningMarksNone) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"plain", 5},
      {"\xC3\xA9", 1},                  // é, precomposed
      {"e\xCC\x81", 1},                 // e and a combining acute accent
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // 日本
      {"\xEF\xBC\xA1", 2},              // a fullwidth A
      {"\xF0\x9F\x98\x80", 2},          // an emoji
      {"\xE2\x82\xAC 100%", 6},         // € is three bytes and one column
  };
  for (const auto& [text, width] : cases) {
    EXPECT_EQ(DisplayWidth(text), width) << testing::PrintToString(text);
  }
}

TEST(DisplayWidth, ACutKeepsWholeCharactersAndTheirMarks) {
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abc\xE2\x80\xA6"},
      {"abcdef", 1, "\xE2\x80\xA6"},
      {"abcdef", 0, ""},
      // A wide character that would reach past the mark is left out whole.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4, "\xE6\x97\xA5\xE2\x80\xA6"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6"},
      // The accent stays on its letter.
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2, "e\xCC\x81\xE2\x80\xA6"},
  };
  for (const auto& [text, columns, cut] : cases) {
    SCOPED_TRACE(testing::PrintToString(text) + " in " + std::to_string(columns));
    EXPECT_EQ(CutToWidth(text, columns), cut);
    EXPECT_LE(DisplayWidth(CutToWidth(text, columns)), columns);
  }
}

TEST(Printable, FormatCharactersAndSeparatorsAreEscapedLikeTheControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xE2\x80\xAE"
       "evil",
       "\\u202Eevil"},              // right-to-left override
      {"\xE2\x80\x8F", "\\u200F"},  // right-to-left mark
      {"\xE2\x81\xA6"
       "x"
       "\xE2\x81\xA9",
       "\\u2066x\\u2069"},          // an isolate and its end
      {"\xD8\x9C", "\\u061C"},      // Arabic letter mark
      {"\xE2\x80\x8B", "\\u200B"},  // zero-width space
      {"\xEF\xBB\xBF", "\\uFEFF"},  // byte order mark
      {"\xC2\xAD", "\\u00AD"},      // soft hyphen
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"\xF3\xA0\x80\x81", "\\U000E0001"},  // a language tag, past U+FFFF
      {"\xC2\x85", "\\u0085"},              // a C1 control
      {"\x1B[2J\r\n\t\\", "\\x1B[2J\\r\\n\\t\\\\"},
      {"\xFF"
       "x",
       "\\xFFx"},
      // Text a person reads stays as it is.
      {"e\xCC\x81 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "e\xCC\x81 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(Printable(text), shown) << testing::PrintToString(text);
  }
}

std::string Printed(const TextTable& table, std::optional<std::size_t> columns) {
  std::ostringstream out;
  table.Print(out, columns);
  return out.str();
}

TEST(TextTable, ColumnsAlignByDisplayWidth) {
  TextTable table({"Name", "Kind"});
  table.AddRow({"\xE6\x97\xA5\xE6\x9C\xAC", "user"});
  table.AddRow({"e\xCC\x81", "resource"});
  table.AddRow({"abcde", ""});
  EXPECT_EQ(Printed(table, std::nullopt),
            "Name   Kind\n"
            "\xE6\x97\xA5\xE6\x9C\xAC   user\n"
            "e\xCC\x81      resource\n"
            "abcde\n");
}

TEST(TextTable, OnATerminalTheWidestColumnsGiveWayAndNoLineIsWider) {
  TextTable table({"#", "Subject", "Body"});
  table.AddRow({"1", "A long subject here", "A much longer body text that goes on"});
  table.AddRow({"2", "Short",
                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC"
                "\xE8\xAA\x9E\xE6\x97\xA5"});
  EXPECT_EQ(Printed(table, 30),
            "#  Subject        Body\n"
            "1  A long subje\xE2\x80\xA6  A much long\xE2\x80\xA6\n"
            "2  Short          \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC"
            "\xE2\x80\xA6\n");
  // Room enough: the table as it is off a terminal.
  EXPECT_EQ(Printed(table, 60), Printed(table, std::nullopt));
  EXPECT_NE(Printed(table, 59), Printed(table, std::nullopt));
  // Too narrow for one character a column: each line is cut, never wrapped.
  std::istringstream lines(Printed(table, 5));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(DisplayWidth(line), 5u) << line;
  }
  EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace testing_halvory

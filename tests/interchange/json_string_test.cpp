// The JSON string writer of every JSON Lines output: each row's text and the exact bytes written.
#include "interchange/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

// One row of the table: name becomes the test's suffix, text is what AppendJsonString receives,
// and written is the exact output expected after the brace already in the string, quotes included.
struct JsonStringCase {
  const char* name;
  std::string text;
  std::string written;
};

class JsonString : public testing::TestWithParam<JsonStringCase> {};

TEST_P(JsonString, IsWrittenAsTheRowSays) {
  // The output starts as "{" so that the test also checks that AppendJsonString appends after
  // existing content rather than replacing it; the expected value carries the same brace in front.
  std::string out = "{";
  interchange::AppendJsonString(out, GetParam().text);
  EXPECT_EQ(out, "{" + GetParam().written);
}

// The last argument names each instantiated test after its row, so row names must stay unique and
// made of identifier characters. Rows are invalid UTF-8 written as one U+FFFD per bad byte, so a
// cut three-byte sequence before "(" yields two replacements and then the "(".
INSTANTIATE_TEST_SUITE_P(
    Rule, JsonString,
    testing::Values(
        JsonStringCase{"empty", "", R"("")"},
        JsonStringCase{"plain", "Board meeting, room 4 / 100%",
                       R"("Board meeting, room 4 / 100%")"},
        JsonStringCase{"quotes", R"(say "hi")", R"("say \"hi\"")"},
        JsonStringCase{"backslashes", R"(C:\temp\)", R"("C:\\temp\\")"},
        JsonStringCase{"named_controls", "a\bb\fc\nd\re\tf", R"("a\bb\fc\nd\re\tf")"},
        JsonStringCase{"other_controls", std::string("\0\x01\x1F", 3) + "x",
                       R"("\u0000\u0001\u001fx")"},
        JsonStringCase{"del", "del\x7F", R"("del\u007f")"},
        JsonStringCase{"escape_sequence_of_a_terminal", "\x1B[1m", R"("\u001b[1m")"},
        JsonStringCase{"multi_byte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        JsonStringCase{"c1_control_as_it_is", "\xC2\x9B", "\"\xC2\x9B\""},
        JsonStringCase{"code_page_byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
        JsonStringCase{"stray_continuation", "\x80x", "\"\xEF\xBF\xBDx\""},
        JsonStringCase{"cut_sequence_one_per_byte", "\xE2\x82(", "\"\xEF\xBF\xBD\xEF\xBF\xBD(\""},
        JsonStringCase{"cut_at_the_end", "a\xF0\x9F\x98",
                       "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonStringCase{"overlong", "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonStringCase{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        JsonStringCase{"invalid_then_a_quote", "\xFF\"", "\"\xEF\xBF\xBD\\\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every other ASCII character is written as the JSON library writes it (DEL has its row).
TEST(JsonString, AsciiAsTheLibraryWritesIt) {
  for (int byte = 0; byte < 0x7F; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    std::string ours;
    interchange::AppendJsonString(ours, text);
    EXPECT_EQ(ours, nlohmann::json(text).dump()) << "byte " << byte;
  }
}

}  // namespace

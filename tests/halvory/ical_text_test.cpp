// The export's two text rules on their own: a text as a TEXT value holds it, and content lines
// folded to 75 octets.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "halvory/ical/icalendar.h"

namespace {

using halvory::ical::FoldContentLines;
using halvory::ical::TextForICalendar;

// The characters of the rows, spelled out as bytes.
const std::string kMark = "\xE2\x90\xA6";            // U+2426, "the next character as it is"
// Each control picture is three octets wide, one of the widths FoldContentLines must keep whole,
// so a picture written by TextForICalendar can never be split by a later fold.
const std::string kNulPicture = "\xE2\x90\x80";      // U+2400
const std::string kSohPicture = "\xE2\x90\x81";      // U+2401
const std::string kLfPicture = "\xE2\x90\x8A";       // U+240A
const std::string kCrPicture = "\xE2\x90\x8D";       // U+240D
const std::string kEscPicture = "\xE2\x90\x9B";      // U+241B
const std::string kUsPicture = "\xE2\x90\x9F";       // U+241F, the last control's
const std::string kDelPicture = "\xE2\x90\xA1";      // U+2421
const std::string kReplacement = "\xEF\xBF\xBD";     // U+FFFD
// One character of each multi-octet UTF-8 width; TextForICalendar leaves them unchanged, and
// FoldContentLines moves each whole to the next line instead of cutting it.
const std::string kTwoOctets = "\xC3\xA9";           // é
const std::string kThreeOctets = "\xE2\x82\xAC";     // €
const std::string kFourOctets = "\xF0\x9F\x98\x80";  // U+1F600

// A row of either rule: the text given and the text the rule makes of it.
struct RuleCase {
  // Becomes the row's test name through RowName, so it must be unique within its instantiation and
  // use only letters, digits or underscores.
  const char* name;
  std::string given;
  // For FoldContentLinesRefusal rows this field holds the expected exception text rather than
  // output.
  std::string made;
};

// Gives gtest the row's own name, so a failure names the case instead of an index.
std::string RowName(const testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// Concatenates text the given number of times; zero gives an empty string, and
// Repeated(kTwoOctets, 40) is 80 octets.
std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}
// One-octet filler keeps octet counts readable in the fold rows: Xs(75) is exactly one full
// physical line.
std::string Xs(std::size_t count) { return std::string(count, 'x'); }

// Commas, semicolons and backslashes get their RFC escapes from libical, after this rule; here a
// backslash only gets the mark where a reader would decode it a second time.
class TextForICalendarRule : public testing::TestWithParam<RuleCase> {};

// Output must equal the row's text byte for byte.
TEST_P(TextForICalendarRule, WritesTheValue) {
  EXPECT_EQ(TextForICalendar(GetParam().given), GetParam().made);
}

// Only a CR directly followed by LF becomes a line break; a lone CR or LF, even right beside a
// CRLF pair, becomes its picture, so "a\r\r\nb" gives a, the CR picture, a newline, then b.
INSTANTIATE_TEST_SUITE_P(
    LineBreaks, TextForICalendarRule,
    testing::Values(RuleCase{"CrLfIsALineBreak", "a\r\nb", "a\nb"},
                    RuleCase{"LoneLfIsItsPicture", "a\nb", "a" + kLfPicture + "b"},
                    RuleCase{"LoneCrIsItsPicture", "a\rb", "a" + kCrPicture + "b"},
                    RuleCase{"CrBeforeCrLf", "a\r\r\nb", "a" + kCrPicture + "\nb"},
                    RuleCase{"LfAfterCrLf", "a\r\n\nb", "a\n" + kLfPicture + "b"},
                    RuleCase{"LfBeforeCrLf", "a\n\r\nb", "a" + kLfPicture + "\nb"},
                    RuleCase{"CrLfAtTheEnd", "a\r\n", "a\n"},
                    RuleCase{"CrAtTheEnd", "a\r", "a" + kCrPicture},
                    RuleCase{"LinesOfANote", "Originator: jsmith\r\nResources: Room 4\r\n",
                             "Originator: jsmith\nResources: Room 4\n"}),
    RowName);

// Tab passes unchanged while the other C0 controls and DEL become pictures. C1 controls encoded in
// UTF-8 pass unchanged. The NUL row passes an explicit length of 3 because a plain literal would
// end at the NUL. The last row shows a replaced control and a picture already in the text stay
// distinct: only the original picture gets the mark.
INSTANTIATE_TEST_SUITE_P(
    Controls, TextForICalendarRule,
    testing::Values(RuleCase{"EmptyText", "", ""},
                    RuleCase{"PrintableAsciiAsItIs", " Budget, room 4; 10:00 ~",
                             " Budget, room 4; 10:00 ~"},
                    RuleCase{"TabAsItIs", "a\tb", "a\tb"},
                    RuleCase{"NulIsItsPicture", std::string("a\0b", 3), "a" + kNulPicture + "b"},
                    RuleCase{"EscapeIsItsPicture", "\x1B[2J", kEscPicture + "[2J"},
                    RuleCase{"LastControlIsItsPicture", "\x1F", kUsPicture},
                    RuleCase{"DeleteIsItsPicture", "del\x7Finside", "del" + kDelPicture + "inside"},
                    RuleCase{"C1ControlsAsTheyAre", "\xC2\x85\xC2\x9B", "\xC2\x85\xC2\x9B"},
                    RuleCase{"ControlBesideItsPicture", "\x01" + kSohPicture,
                             kSohPicture + kMark + kSohPicture}),
    RowName);

// A picture already present, and the mark itself, get the mark before them. A backslash gets it
// after only when n, N, comma, semicolon or another backslash follows, so three backslashes before
// n are marked three times. Only the uppercase encodings %2C, %3A, %3B and %5C are marked after
// the percent sign; lowercase and other forms stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Marks, TextForICalendarRule,
    testing::Values(
        RuleCase{"PictureInTheText", kSohPicture, kMark + kSohPicture},
        RuleCase{"FirstAndLastPicture", kNulPicture + kUsPicture,
                 kMark + kNulPicture + kMark + kUsPicture},
        RuleCase{"DeletePicture", kDelPicture, kMark + kDelPicture},
        RuleCase{"TheMarkItself", kMark, kMark + kMark},
        // U+2420 (the symbol for space) and U+2422 to U+2425 stand for no control.
        RuleCase{"OtherPicturesAsTheyAre", "\xE2\x90\xA0\xE2\x90\xA2\xE2\x90\xA5",
                 "\xE2\x90\xA0\xE2\x90\xA2\xE2\x90\xA5"},
        RuleCase{"BackslashBeforeWhatReadsAsAnEscape", "\\n \\N \\, \\;",
                 "\\" + kMark + "n \\" + kMark + "N \\" + kMark + ", \\" + kMark + ";"},
        RuleCase{"RunOfBackslashes", "\\\\\\n", "\\" + kMark + "\\" + kMark + "\\" + kMark + "n"},
        RuleCase{"BackslashBeforeAnythingElse", "C:\\Users \\t \\: \\x a\\",
                 "C:\\Users \\t \\: \\x a\\"},
        RuleCase{"BackslashBeforeALineBreak", "\\\r\n\\\n", "\\\n\\" + kLfPicture},
        RuleCase{"PercentEncodingsReadersDecode", "100%2C 50%3A 7%3B %5Cn",
                 "100%" + kMark + "2C 50%" + kMark + "3A 7%" + kMark + "3B %" + kMark + "5Cn"},
        RuleCase{"OtherPercentSigns", "%2c %3a %20 %% %2 %", "%2c %3a %20 %% %2 %"}),
    RowName);

// Each octet that is not part of valid UTF-8 becomes one replacement character, so a three-octet
// sequence cut off after two octets at the end yields two.
INSTANTIATE_TEST_SUITE_P(
    Characters, TextForICalendarRule,
    testing::Values(RuleCase{"MultiByteAsTheyAre", kTwoOctets + kThreeOctets + kFourOctets,
                             kTwoOctets + kThreeOctets + kFourOctets},
                    RuleCase{"NotUtf8IsAReplacementEachByte",
                             "a\xFF"
                             "b\xE2\x82",
                             "a" + kReplacement + "b" + kReplacement + kReplacement}),
    RowName);

// Same row type as the text rule, read here as an input to fold and its folded result.
class FoldContentLinesRule : public testing::TestWithParam<RuleCase> {};

TEST_P(FoldContentLinesRule, FoldsTheLines) {
  EXPECT_EQ(FoldContentLines(GetParam().given), GetParam().made);
}

// The fold's space counts toward the next line's 75 octets, so a continuation carries at most 74
// octets of content: 150 x's fold as 75, 74 and 1. Forty two-octet characters (80 octets) fold
// after 37 of them (74 octets), since a 38th would end at octet 76.
constexpr const char* kFold = "\r\n ";

// Empty input stays empty, each content line is folded on its own, and a last line without CRLF
// gets one.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FoldContentLinesRule,
    testing::Values(RuleCase{"NoLines", "", ""}, RuleCase{"EmptyLine", "\r\n", "\r\n"},
                    RuleCase{"EmptyLineBetween", "A:1\r\n\r\nB:2\r\n", "A:1\r\n\r\nB:2\r\n"},
                    RuleCase{"LastLineGetsItsCrLf", "A:1", "A:1\r\n"},
                    RuleCase{"SeventyFiveOctets", Xs(75) + "\r\n", Xs(75) + "\r\n"},
                    RuleCase{"SeventySixOctets", Xs(76) + "\r\n", Xs(75) + kFold + "x\r\n"},
                    // The blank that starts a continuation line is one of its 75 octets.
                    RuleCase{"ContinuationFull", Xs(75 + 74), Xs(75) + kFold + Xs(74) + "\r\n"},
                    RuleCase{"ContinuationOverFull", Xs(75 + 74 + 1),
                             Xs(75) + kFold + Xs(74) + kFold + "x\r\n"},
                    RuleCase{"EachLineOnItsOwn", Xs(76) + "\r\n" + Xs(76) + "\r\n",
                             Xs(75) + kFold + "x\r\n" + Xs(75) + kFold + "x\r\n"}),
    RowName);

// A character or an escape that would straddle octet 75 goes whole to the next line.
INSTANTIATE_TEST_SUITE_P(
    Characters, FoldContentLinesRule,
    testing::Values(RuleCase{"TwoOctetsEndingAtOctet75", Xs(73) + kTwoOctets + "y",
                             Xs(73) + kTwoOctets + kFold + "y\r\n"},
                    RuleCase{"TwoOctetsAcrossOctet75", Xs(74) + kTwoOctets + "y",
                             Xs(74) + kFold + kTwoOctets + "y\r\n"},
                    RuleCase{"ThreeOctetsEndingAtOctet75", Xs(72) + kThreeOctets + "y",
                             Xs(72) + kThreeOctets + kFold + "y\r\n"},
                    RuleCase{"ThreeOctetsFromOctet74", Xs(73) + kThreeOctets,
                             Xs(73) + kFold + kThreeOctets + "\r\n"},
                    RuleCase{"ThreeOctetsFromOctet75", Xs(74) + kThreeOctets,
                             Xs(74) + kFold + kThreeOctets + "\r\n"},
                    RuleCase{"FourOctetsEndingAtOctet75", Xs(71) + kFourOctets + "y",
                             Xs(71) + kFourOctets + kFold + "y\r\n"},
                    RuleCase{"FourOctetsFromOctet73", Xs(72) + kFourOctets,
                             Xs(72) + kFold + kFourOctets + "\r\n"},
                    RuleCase{"FourOctetsFromOctet74", Xs(73) + kFourOctets,
                             Xs(73) + kFold + kFourOctets + "\r\n"},
                    RuleCase{"FourOctetsFromOctet75", Xs(74) + kFourOctets,
                             Xs(74) + kFold + kFourOctets + "\r\n"},
                    RuleCase{"TwoOctetsAcrossAContinuationsEnd", Xs(75 + 73) + kTwoOctets,
                             Xs(75) + kFold + Xs(73) + kFold + kTwoOctets + "\r\n"},
                    RuleCase{"OnlyTwoOctetCharacters", Repeated(kTwoOctets, 40),
                             Repeated(kTwoOctets, 37) + kFold + Repeated(kTwoOctets, 3) + "\r\n"},
                    RuleCase{"EscapeAcrossOctet75", Xs(74) + "\\ny", Xs(74) + kFold + "\\ny\r\n"},
                    RuleCase{"EscapedBackslashAcrossOctet75", Xs(74) + "\\\\y",
                             Xs(74) + kFold + "\\\\y\r\n"},
                    RuleCase{"EscapedBackslashEndingAtOctet75", Xs(73) + "\\\\ny",
                             Xs(73) + "\\\\" + kFold + "ny\r\n"}),
    RowName);

// A line break inside a line would end it where the reader does not expect: refused, not cut.
const std::string kLineBreakRefusal =
    "Cannot write the calendar: a line break inside a content line";

// Separate fixture because these rows expect an exception, not output.
class FoldContentLinesRefusal : public testing::TestWithParam<RuleCase> {};

// A lone LF or CR inside a line, or a CR at the end with no LF after it, must be refused rather
// than folded.
TEST_P(FoldContentLinesRefusal, RefusesTheLine) {
  // Returning normally fails the row. An exception of another type skips the handler, and gtest
  // reports it as a failure.
  try {
    (void)FoldContentLines(GetParam().given);
    ADD_FAILURE() << "folded without a refusal";
  } catch (const std::runtime_error& error) {
    // Compares the full message, so a change to kLineBreakRefusal must match the code's text.
    EXPECT_EQ(error.what(), GetParam().made);
  }
}

INSTANTIATE_TEST_SUITE_P(LineBreaks, FoldContentLinesRefusal,
                         testing::Values(RuleCase{"LoneLf", "A:1\r\nB:a\nb\r\n", kLineBreakRefusal},
                                         RuleCase{"LoneCr", "A:a\rb\r\n", kLineBreakRefusal},
                                         RuleCase{"CrAtTheEnd", "A:a\r", kLineBreakRefusal}),
                         RowName);

// Every offset of a fold inside every width of character: each physical line at most 75 octets,
// none starting inside a character, and the lines unfolded give the text back.
TEST(FoldContentLinesSweep, KeepsCharactersWholeAtEveryOffset) {
  // Each width with every lead from 0 to 79 shifts where characters fall against octet 75 of the
  // first line and the 74-octet continuations after it.
  for (const std::string& unit : {kTwoOctets, kThreeOctets, kFourOctets}) {
    for (std::size_t lead = 0; lead < 80; ++lead) {
      // Grown to at least 230 octets, more than 75 + 74 + 74 = 223, so every line folds at least
      // three times.
      std::string line = Xs(lead);
      while (line.size() < 230) line += unit;
      // Labels any failure with the lead length and character width that caused it.
      SCOPED_TRACE(testing::Message() << lead << " x, then " << unit.size() << "-octet units");
      // The line has no CRLF of its own, so it is one content line to fold.
      const std::string folded = FoldContentLines(line);
      std::string unfolded;
      // Walks the physical lines; at advances past each CRLF.
      for (std::size_t at = 0; at < folded.size();) {
        const std::size_t end = folded.find("\r\n", at);
        // Every physical line, the last included, must end in CRLF, or the walk could not find its
        // end.
        ASSERT_NE(end, std::string::npos);
        std::string_view physical = std::string_view(folded).substr(at, end - at);
        // The limit includes a continuation's leading space.
        EXPECT_LE(physical.size(), 75u);
        // Only lines after the first begin with the fold's space, which is stripped before
        // reassembly.
        if (at > 0) {
          ASSERT_TRUE(physical.starts_with(' '));
          physical.remove_prefix(1);
        }
        // A continuation holding only the space would be an empty fold, and the check below would
        // read past its end.
        ASSERT_FALSE(physical.empty());
        // An octet whose top two bits are 10 is a UTF-8 continuation octet, so a line starting
        // with one means the fold cut a character.
        EXPECT_NE(static_cast<unsigned char>(physical[0]) & 0xC0, 0x80) << "a fold in a character";
        unfolded += physical;
        // Skips the two-octet CRLF to the next physical line's start.
        at = end + 2;
      }
      // The unfolded text must equal the input, so folding neither dropped nor added any octet.
      EXPECT_EQ(unfolded, line);
    }
  }
}

}  // namespace

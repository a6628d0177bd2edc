/*
 * Unit tests for GetFields, which splits one folded export line into the fields of the state's
 * current record, and for fixyear, which widens a record's year. Each parse uses a fresh
 * ProgramState, so no field can carry over from an earlier case. The cases cover what each kind
 * does to the times and resources, how break marks in the text field become the subject and notes,
 * short lines and trailing extra fields, notes longer than 16-bit lengths, and the full table of
 * year texts that fixyear widens or rejects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/steps.h"

namespace {

using conversion::fieldtyp;

// Wraps each field in double quotes and joins them with commas, with no blanks. For example,
// {"A","B"} gives "A","B", and an empty vector gives an empty line.
std::string Quoted(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ",\"" : "\"") + fields[i] + "\"";
  return line;
}

// The line parsed into the record of a fresh state, as the import stage resets it.
fieldtyp Parse(std::string line) {
  conversion::ProgramState state;
  conversion::GetFields(state, line);
  return state.CurRecord;
}

struct RecordCase {
  const char* name;
  std::string line;
  fieldtyp expected;
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class GetFields : public testing::TestWithParam<RecordCase> {};

// Compares all nine record fields one by one, so a failure names the field that differs.
TEST_P(GetFields, FillsTheRecord) {
  const fieldtyp got = Parse(GetParam().line);
  const fieldtyp& want = GetParam().expected;
  EXPECT_EQ(got.Kind, want.Kind);
  EXPECT_EQ(got.Date, want.Date);
  EXPECT_EQ(got.StartTime, want.StartTime);
  EXPECT_EQ(got.EndTime, want.EndTime);
  EXPECT_EQ(got.Subject, want.Subject);
  EXPECT_EQ(got.Originator, want.Originator);
  EXPECT_EQ(got.People, want.People);
  EXPECT_EQ(got.Resources, want.Resources);
  EXPECT_EQ(got.Notes, want.Notes);
}

// The eight fields in export order: kind, date, start, end, text, originator, people, resources.
// The comma inside "alee, bkim" is quoted, so it stays within the people field.
const std::vector<std::string> kBudget = {"A",      "12/31/97",   "08:30", "09:15", "Budget review",
                                          "jsmith", "alee, bkim", "Room 4"};

std::string WithKind(const std::string& kind) {
  std::vector<std::string> fields = kBudget;
  fields[0] = kind;
  return Quoted(fields);
}

std::string WithText(const std::string& text) {
  std::vector<std::string> fields = kBudget;
  fields[4] = text;
  return Quoted(fields);
}

// The byte the fold writes in place of each line break inside quotes.
const char kMark = conversion::BreakMark;

// Any kind other than uppercase A, lowercase a included, gets the fixed times 09:00 and 10:00 and
// empty resources. In the text field, Subject is the text before the first mark. Notes is the
// whole text with each mark turned into CR LF, or empty when there is no mark. A mark in any other
// field stays a plain byte. Fields missing from a short line are left empty.
INSTANTIATE_TEST_SUITE_P(
    Records, GetFields,
    testing::ValuesIn(std::vector<RecordCase>{
        {"Appointment",
         Quoted(kBudget),
         {'A', "12/31/1997", "08:30", "09:15", "Budget review", "jsmith", "alee, bkim", "Room 4",
          ""}},
        {"NoteTakesFixedTimesAndNoResources",
         WithKind("N"),
         {'N', "12/31/1997", "09:00", "10:00", "Budget review", "jsmith", "alee, bkim", "", ""}},
        {"Task",
         WithKind("T"),
         {'T', "12/31/1997", "09:00", "10:00", "Budget review", "jsmith", "alee, bkim", "", ""}},
        {"LowerCaseKindIsNotAnAppointment",
         WithKind("a"),
         {'a', "12/31/1997", "09:00", "10:00", "Budget review", "jsmith", "alee, bkim", "", ""}},
        {"MultiLineText",
         WithText(std::string("Trip") + kMark + "Bring passport"),
         {'A', "12/31/1997", "08:30", "09:15", "Trip", "jsmith", "alee, bkim", "Room 4",
          "Trip\r\nBring passport"}},
        {"TextEndingInAMark",
         WithText(std::string("Call") + kMark + "x" + kMark),
         {'A', "12/31/1997", "08:30", "09:15", "Call", "jsmith", "alee, bkim", "Room 4",
          "Call\r\nx\r\n"}},
        {"TextStartingWithAMark",
         WithText(std::string(1, kMark) + "body"),
         {'A', "12/31/1997", "08:30", "09:15", "", "jsmith", "alee, bkim", "Room 4", "\r\nbody"}},
        {"MarkOutsideTheTextIsAPlainByte",
         Quoted({"A", "1/2/05", "08:00", "09:00", "S", std::string("o") + kMark, "p", "r"}),
         {'A', "1/2/2005", "08:00", "09:00", "S", std::string("o") + kMark, "p", "r", ""}},
        {"NothingAfterTheTimes",
         "\"N\",\"1/2/05\",\"09:00\"       ",
         {'N', "1/2/2005", "09:00", "10:00", "", "", "", "", ""}},
        {"TailAfterTheLastFieldIgnored",
         Quoted(kBudget) + ",\"extra\",\"more\"",
         {'A', "12/31/1997", "08:30", "09:15", "Budget review", "jsmith", "alee, bkim", "Room 4",
          ""}},
        {"EmptyFields",
         Quoted({"A", "3/4/99", "", "", "", "", "", ""}),
         {'A', "3/4/1999", "", "", "", "", "", "", ""}},
    }),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// GetFields consumes its line argument in place. After the eight fields, the line still holds the
// last field's content without its opening quote, followed by the tail.
TEST(GetFieldsTail, LeavesTheUnparsedTailInTheLine) {
  std::string line = Quoted(kBudget) + ",\"extra\"";
  conversion::ProgramState state;
  conversion::GetFields(state, line);
  EXPECT_EQ(line, "Room 4\",\"extra\"");
}

// Each of the 70000 marks grows from one byte to the two bytes of CR LF, so Notes is 70000 bytes
// longer than the text. That passes any 16-bit length, yet the field after the text still parses.
TEST(GetFieldsLongLine, NotesOfAnyLengthAreKeptWhole) {
  std::string text = "Subject";
  for (int i = 0; i < 70000; ++i) text += std::string(1, kMark) + "line";
  const fieldtyp got = Parse(WithText(text));
  EXPECT_EQ(got.Subject, "Subject");
  EXPECT_EQ(got.Notes.size(), text.size() + 70000);
  EXPECT_EQ(got.Notes.substr(got.Notes.size() - 6), "\r\nline");
  EXPECT_EQ(got.Resources, "Room 4");
}

struct YearCase {
  const char* name;
  const char* date;
  const char* fixed;  // nullptr: the conversion error
  friend void PrintTo(const YearCase& c, std::ostream* os) { *os << c.name; }
};

class FixYear : public testing::TestWithParam<YearCase> {};

// When the case expects an error, the year is the text after the last slash, or the whole date if
// it has none. The message must quote exactly that text.
TEST_P(FixYear, WidensOrRaises) {
  std::string date = GetParam().date;
  if (GetParam().fixed) {
    conversion::fixyear(date);
    EXPECT_EQ(date, GetParam().fixed);
  } else {
    std::string year = date.substr(date.rfind('/') == std::string::npos ? 0 : date.rfind('/') + 1);
    try {
      conversion::fixyear(date);
      ADD_FAILURE() << "no error for " << GetParam().date << ", got " << date;
    } catch (const conversion::IntegerConversionError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + year + "' is not a valid integer value");
    }
  }
}

// The year text is read as a 32-bit integer: decimal, or hex after $, x or 0x, with leading blanks
// allowed but not trailing ones. A value of 39 or more gets 19 in front and a smaller one gets 20,
// so 38 gives 2038 and 39 gives 1939. The prefix goes before the text as written, so "  97"
// becomes "19  97". A date without two slashes is rebuilt with empty parts, so "12/97" gives
// "12//1997". Cases like 1997 and 2005 are kept unchanged.
INSTANTIATE_TEST_SUITE_P(Years, FixYear,
                         testing::ValuesIn(std::vector<YearCase>{
                             {"NinetySeven", "12/31/97", "12/31/1997"},
                             {"ZeroFive", "1/2/05", "1/2/2005"},
                             {"ThirtyEight", "1/1/38", "1/1/2038"},
                             {"ThirtyNine", "1/1/39", "1/1/1939"},
                             {"DoubleZero", "1/1/00", "1/1/2000"},
                             {"FourDigitsKept", "12/31/1997", "12/31/1997"},
                             {"FourDigitsOfTheFutureKept", "1/1/2005", "1/1/2005"},
                             {"OneDigit", "1/1/5", "1/1/205"},
                             {"ThreeDigits", "1/1/105", "1/1/19105"},
                             {"FiveDigits", "1/1/19970", "1/1/1919970"},
                             {"NoSlash", "123197", "//19123197"},
                             {"NoSlashFourDigits", "1997", "//1997"},
                             {"OneSlash", "12/97", "12//1997"},
                             {"LeadingBlanks", "1/1/  97", "1/1/19  97"},
                             {"PlusSign", "1/1/+97", "1/1/19+97"},
                             {"Negative", "1/1/-5", "1/1/20-5"},
                             {"DollarHex", "1/1/$10", "1/1/20$10"},
                             {"XHex", "1/1/x27", "1/1/19x27"},
                             {"ZeroXHex", "1/1/0X1f", "1/1/200X1f"},
                             {"HexWithTopBitIsNegative", "1/1/$FFFFFFFF", "1/1/20$FFFFFFFF"},
                             {"HexLargest", "1/1/$7FFFFFFF", "1/1/19$7FFFFFFF"},
                             {"DecimalLimit", "1/1/2147483647", "1/1/192147483647"},
                             {"NegativeLimit", "1/1/-2147483648", "1/1/20-2147483648"},
                             {"EmptyYear", "12/31/", nullptr},
                             {"TrailingBlank", "1/1/97 ", nullptr},
                             {"Letters", "1/1/9a", nullptr},
                             {"SignAlone", "1/1/-", nullptr},
                             {"HexPrefixAlone", "1/1/0x", nullptr},
                             {"SignedHex", "1/1/-$5", nullptr},
                             {"OutOfRange", "1/1/2147483648", nullptr},
                             {"BelowRange", "1/1/-2147483649", nullptr},
                             {"HexTooWide", "1/1/$100000000", nullptr},
                             {"BlanksOnly", "1/1/   ", nullptr},
                         }),
                         [](const testing::TestParamInfo<YearCase>& info) {
                           return std::string(info.param.name);
                         });

// GetFields widens the date's year while it parses, so a bad year escapes from GetFields itself as
// the conversion error.
TEST(GetFieldsYear, ABadYearRaisesTheConversionError) {
  std::string line = Quoted({"A", "12/31/", "08:30", "09:15", "S", "o", "p", "r"});
  conversion::ProgramState state;
  EXPECT_THROW(conversion::GetFields(state, line), conversion::IntegerConversionError);
}

}  // namespace

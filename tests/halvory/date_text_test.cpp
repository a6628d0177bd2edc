/*
 * Tests the date-text rule at two levels. The parameterized cases call halvory::ParseDateText
 * directly and compare either its ISO 8601 rendering or its refusal. The ServerTest cases send
 * texts through the server's date members and then read the store back. They check that a refused
 * put names its text in the error and leaves whatever date was already stored.
 */
#include "halvory/date_text.h"

#include <gtest/gtest.h>

#include "server_fixture.h"

namespace testing_halvory {
namespace {

// One parser case. Its name becomes the gtest case name through the instantiation lambda, so each
// name must be unique and use only letters, digits and underscores.
struct DateCase {
  const char* name;
  const char* text;
  const char* at;  // empty when the text must be refused
};

// The rule itself, on the parser alone.
class DateTexts : public testing::TestWithParam<DateCase> {};

TEST_P(DateTexts, AreReadAsLocalTimesOrRefused) {
  const std::optional<halvory::LocalDateTime> when = halvory::ParseDateText(GetParam().text);
  // Testing the first character of `at` tells an expected reading (non-empty) from an expected
  // refusal (empty).
  if (*GetParam().at) {
    ASSERT_TRUE(when) << GetParam().text;
    EXPECT_EQ(halvory::ToIso8601(*when), GetParam().at);
  } else {
    // gtest streams this message only when the expectation fails, which means a value did come
    // back. So the dereference is reached only then, and it shows what the parser wrongly
    // accepted.
    EXPECT_FALSE(when) << halvory::ToIso8601(*when);
  }
}

// Years are taken as written, with no century added: "1/2/97" reads as year 0097. Surrounding and
// separating blanks or tabs are dropped. The leap rule is checked on 2000 (divisible by 400,
// leap), 1900 (divisible by 100, not leap) and 2004.
const DateCase kDates[] = {
    {"AppointmentTime", "12/31/1997 08:30", "1997-12-31T08:30:00"},
    {"WithSeconds", "12/31/1997 23:59:59", "1997-12-31T23:59:59"},
    {"OneDigitHour", "1/2/2005 9:05", "2005-01-02T09:05:00"},
    {"LeadingZeros", "01/02/2005 00:00", "2005-01-02T00:00:00"},
    {"DateWithoutTimeIsMidnight", "1/2/2005", "2005-01-02T00:00:00"},
    {"OneDigitYear", "1/2/5", "0005-01-02T00:00:00"},
    {"TwoDigitYearIsTakenAsWritten", "1/2/97", "0097-01-02T00:00:00"},
    {"LeapDayOfA400Year", "2/29/2000", "2000-02-29T00:00:00"},
    {"LeapDayOfA4Year", "2/29/2004 10:00", "2004-02-29T10:00:00"},
    {"BlanksAroundAndBetween", "   1/2/2005    08:30  ", "2005-01-02T08:30:00"},
    {"TabsAroundAndBetween", "\t1/2/2005\t08:30\t", "2005-01-02T08:30:00"},
    {"NoThirtiethOfFebruary", "2/30/1999", ""},
    {"NoLeapDayInA100Year", "2/29/1900", ""},
    {"NoLeapDayInAnOrdinaryYear", "2/29/1999", ""},
    {"NoThirtyFirstOfApril", "4/31/2000", ""},
    {"MonthThirteen", "13/1/2000", ""},
    {"MonthZero", "0/1/2000", ""},
    {"DayZero", "1/0/2000", ""},
    {"YearZero", "1/2/0", ""},
    {"FiveDigitYear", "1/2/19970", ""},
    {"ThreeDigitMonth", "001/2/2005", ""},
    {"Hour25", "1/2/2005 25:00", ""},
    {"Hour24", "1/2/2005 24:00", ""},
    {"Minute60", "1/2/2005 23:60", ""},
    {"Second60", "1/2/2005 23:59:60", ""},
    {"OneDigitMinute", "1/2/2005 8:3", ""},
    {"HourAlone", "1/2/2005 08", ""},
    {"TrailingColon", "1/2/2005 08:30:", ""},
    {"TimeGluedToYear", "1/2/20058:30", ""},
    {"TwelveHourClock", "1/2/2005 08:30 pm", ""},
    {"IsoDate", "2005-01-02", ""},
    {"Words", "tomorrow", ""},
    {"MissingYear", "1/2/", ""},
    {"FullwidthDigit", "\xEF\xBC\x91/2/2005", ""},
    {"Empty", "", ""},
    {"OnlyBlanks", "   ", ""},
};

// Uses each case's name as the test name, so a failure reads as, for example,
// Rule/DateTexts.AreReadAsLocalTimesOrRefused/OneDigitYear.
INSTANTIATE_TEST_SUITE_P(Rule, DateTexts, testing::ValuesIn(kDates),
                         [](const testing::TestParamInfo<DateCase>& info) {
                           return std::string(info.param.name);
                         });

// Through the server: a refused text is named in the error, with what the store holds of the
// run, and nothing of the put is kept (the item is already whole in the store: its session,
// the test's temporary, ended).
TEST_F(ServerTest, ARefusedDateNamesItsTextAndKeepsTheEarlierDate) {
  // This is the only item the test adds, which is why both errors below report 1 item.
  groupware::Variant item = AddItem(Get(SignedIn(), "RootAccount"), kAppointment);
  Put(item, "StartDate", "6/15/2001 12:00");
  // Hour 25 is out of range. The error repeats the refused text exactly as it was given.
  EXPECT_EQ(ErrorOf([&] { Put(item, "StartDate", "1/2/2005 25:00"); }),
            "Not a valid date: 1/2/2005 25:00; the store holds 1 item of this run");
  // A text of only blanks and tabs gets its own wording rather than an echo of the whitespace.
  EXPECT_EQ(ErrorOf([&] { Put(item, "StartDate", " \t "); }),
            "Not a valid date: the text is empty; the store holds 1 item of this run");
  // The stored item is the one put above, with its date as the first accepted put left it.
  halvory::Item stored = ItemsOf("tester").at(0);
  ASSERT_TRUE(stored.start);
  // The store keeps both the text as received and its ISO reading, and neither was touched by the
  // two refused puts.
  EXPECT_EQ(stored.start->text, "6/15/2001 12:00");
  EXPECT_EQ(stored.start->at, "2001-06-15T12:00:00");
}

TEST_F(ServerTest, EveryDateMemberRefusesAnImpossibleDate) {
  groupware::Variant item = AddItem(Get(SignedIn(), "RootAccount"), kTask);
  for (const char* member : {"StartDate", "EndDate", "DueDate"}) {
    // The trailing blank and tab are trimmed from the text the error names, so "2/30/1999 \t" is
    // reported as "2/30/1999".
    EXPECT_EQ(ErrorOf([&] { Put(item, member, "2/30/1999 \t"); }),
              "Not a valid date: 2/30/1999; the store holds 1 item of this run")
        << member;
  }
  halvory::Item stored = ItemsOf("tester").at(0);
  // No date was ever accepted for this task, so all three members must still be unset after the
  // refusals.
  EXPECT_FALSE(stored.start || stored.end || stored.due);
}

}  // namespace
}  // namespace testing_halvory

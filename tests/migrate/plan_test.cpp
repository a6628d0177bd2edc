// The plan's CSV rules, one row per edge; built twice, over libcsv and over the small reader the
// Windows build uses instead, so the two read every plan alike.
#include "migrate/plan.h"

#include <gmock/gmock.h>

#include "tests/support/files.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

struct Case {
  const char* name;
  std::string text;
  Records records;
};

// The cases cover CRLF, bare LF and bare CR as record ends, a last record with no end, doubled
// quotes inside a quoted field, a CRLF kept inside quotes, blank lines giving no record, and
// blanks or tabs around a field kept rather than trimmed.
TEST(PlanCsv, ReadsEveryEdgeAsRfc4180Says) {
  const Case cases[] = {
      {"plain", "export,proxy\r\na.txt,\r\n", {{"export", "proxy"}, {"a.txt", ""}}},
      {"lf_only_no_final_end",
       "export,proxy\na.txt,Room 4",
       {{"export", "proxy"}, {"a.txt", "Room 4"}}},
      {"cr_only", "export,proxy\ra,b\r", {{"export", "proxy"}, {"a", "b"}}},
      {"quoted_comma_and_quotes",
       "\"a, \"\"b\"\".txt\",\"R \"\"4\"\", east\"\n",
       {{"a, \"b\".txt", "R \"4\", east"}}},
      {"quoted_line_break", "\"two\r\nlines\",\"\"\n", {{"two\r\nlines", ""}}},
      {"empty_lines_are_no_records", "export,proxy\n\n\na,\n", {{"export", "proxy"}, {"a", ""}}},
      {"three_fields", "a,b,c\n", {{"a", "b", "c"}}},
      {"blanks_kept_as_written",
       " a.txt ,\tRoom 4 \n\" q\",\n",
       {{" a.txt ", "\tRoom 4 "}, {" q", ""}}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the case's name on any failure, since EXPECT_EQ alone would only print the
    // two record lists.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(migrate::CsvRecords(c.text), c.records);
  }
}

TEST(PlanCsv, RefusesWhatIsNotCsvSayingWhyAndInWhichRow) {
  const struct {
    std::string text;
    const char* why;
    std::size_t row;
  } cases[] = {
      {"\"not closed,b\n", migrate::kNotClosed, 1},
      {"export,proxy\n\na,\n\"b,\nc\n", migrate::kNotClosed, 3},
      {"\"a\"b,c\n", migrate::kTextAfterQuote, 1},
      {"export,proxy\n\"a\" ,b\n", migrate::kTextAfterQuote, 2},
      {"export,proxy\na\"b\",c\n", migrate::kQuoteInside, 2},
      {"export,proxy\r\nx,y\r\n \"a\",b\r\n", migrate::kQuoteInside, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // If CsvRecords returns normally, ADD_FAILURE marks the case failed and lets the loop go on to
    // the other cases.
    try {
      (void)migrate::CsvRecords(c.text);
      ADD_FAILURE() << "read as CSV";
    } catch (const migrate::CommandError& error) {
      EXPECT_EQ(error.kind(), migrate::CommandError::Kind::kCsv);
      // EXPECT_STREQ needs what() to be exactly the text of the named constant, not just to
      // contain it.
      EXPECT_STREQ(error.what(), c.why);
      EXPECT_EQ(error.Row(), c.row);
    }
  }
}

// ReadPlan takes a path, so each case is written to plan.csv first. A CSV error reaches the caller
// as a kPlan error that keeps the CSV message and its row; row 3 in the last case is the record
// opened by "b.
TEST(PlanCsv, APlanNeedsItsHeaderAndTwoFieldsARow) {
  testing_files::TempFolder dir;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"file,proxy\na,\n", "must begin with the header export,proxy"},
      {"export,proxy\na,b,c\n", "has 3 fields in row 2, not 2"},
      {"export,proxy\na,\n\"b,\n", "is not valid CSV in row 3: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    dir.Write("plan.csv", c.text);
    try {
      (void)migrate::ReadPlan(dir.File("plan.csv"));
      ADD_FAILURE() << c.text;
    } catch (const migrate::CommandError& error) {
      EXPECT_EQ(error.kind(), migrate::CommandError::Kind::kPlan);
      // HasSubstr fixes only this part of the message; the text around it is not checked.
      EXPECT_THAT(error.what(), testing::HasSubstr(c.error));
    }
  }
}

}  // namespace

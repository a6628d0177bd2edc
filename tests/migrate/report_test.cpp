// The report's objects are written by hand: each must read back as the texts it was given.
#include "migrate/report.h"

#include <gmock/gmock.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/files.h"

namespace {

// The subjects exercise JSON escaping: quote and backslash, the named escapes, other control bytes
// including NUL and DEL, bytes of 0x80 and above read back through ToUtf8, and the empty string.
TEST(Report, EveryObjectReadsBackAsTheTextsItWasGiven) {
  const struct {
    const char* name;
    std::string subject;
  } cases[] = {
      {"quote_and_backslash", "say \"hi\" to C:\\temp\\"},
      {"named_escapes", "a\bb\fc\nd\re\tf"},
      {"other_control_bytes", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0') + "end"},
      {"code_page_letters", "caf\xE9 \xFE\xDE"},
      {"empty", ""},
  };
  testing_files::TempFolder folder;
  const std::string path = folder.File("report.jsonl");
  {
    // The block ends the report's life before the file is opened for reading.
    migrate::Report report(path);
    for (const auto& c : cases) {
      // The reason begins with an unmatched quote, so quote escaping is also checked outside the
      // subject.
      report.Add({7, "A", "3/4/1999", c.subject, migrate::Outcome::kFailed, "why: \"" + c.subject});
    }
    // Only the object added after SetExport carries an export field; the five before it are
    // compared without one.
    report.SetExport("exp\xE9\".txt");
    // With an empty reason, the read-back object has no reason key, while an empty kind and date
    // are still written.
    report.Add({8, "", "", "x", migrate::Outcome::kSkippedShort, ""});
    report.Summary({1, 2, 3}, 0.5);
    report.Finish();
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(std::getline(in, line));
    // JSON allows a raw DEL, so parsing alone would not show whether it was escaped.
    EXPECT_EQ(line.find('\x7F'), std::string::npos) << "DEL is escaped as the controls are";
    // ordered_json keeps keys in written order, so the comparison also checks field order.
    const auto object = nlohmann::ordered_json::parse(line);
    const nlohmann::ordered_json expected = {
        {"line", 7},           {"kind", "A"},
        {"date", "3/4/1999"},  {"subject", migrate::ToUtf8(c.subject)},
        {"outcome", "failed"}, {"reason", migrate::ToUtf8("why: \"" + c.subject)}};
    EXPECT_EQ(object, expected);
  }
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(nlohmann::ordered_json::parse(line),
            (nlohmann::ordered_json{{"export", migrate::ToUtf8("exp\xE9\".txt")},
                                    {"line", 8},
                                    {"kind", ""},
                                    {"date", ""},
                                    {"subject", "x"},
                                    {"outcome", "skipped-short"}}));
  ASSERT_TRUE(std::getline(in, line));
  // The summary's third count comes back as failed, 3.
  EXPECT_EQ(nlohmann::json::parse(line)["failed"], 3);
}

}  // namespace

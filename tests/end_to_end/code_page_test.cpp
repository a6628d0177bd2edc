// Texts of an export written on Windows, converted in a UTF-8 locale, as the store's command
// shows them.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/stand_in_store_fixture.h"

namespace {

// One row of the table: name labels the failure trace, subject goes into the export as raw bytes,
// and expected is what the JSON listing must print for that row.
struct CodePageCase {
  const char* name;
  std::string subject;   // the bytes of the export's subject field
  std::string expected;  // the subject as the store keeps it, in UTF-8
};

// The rows become one export in this order and are read back in the same order. BothInOneField
// shows that the choice between UTF-8 and Windows-1252 is made per byte sequence, not once per
// field.
const CodePageCase kCases[] = {
    {"Utf8Text", "Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x93\x85", "Café ☕ 📅"},
    {"Windows1252Punctuation",
     "Budget \x93Q1\x94 \x96 \x80"
     "20k",
     "Budget “Q1” – €20k"},
    {"BothInOneField", "\xC3\xA9t\xE9 \x92 \xC3\xBC", "été ’ ü"},
    {"UnassignedBytesStayTheirValue", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
    {"CutSequenceEndsTheField", "caf\xC3", "cafÃ"},
    {"CutSequenceBeforeMore", "\xE2\x82 x", "â‚ x"},
    {"EncodedSurrogateIsNoUtf8", "\xED\xA0\x80", "í\u00A0€"},
};

class CodePage : public testing_e2e::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // setlocale may overwrite the text it returns on its next call, so the name is copied into a
    // string before the locale is switched.
    saved_locale_ = std::setlocale(LC_ALL, nullptr);
    // The conversion must run under a UTF-8 locale; if C.UTF-8 is not available, the test stops
    // here.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, saved_locale_.c_str());
    StoreTest::TearDown();
  }
  std::string saved_locale_;
};

TEST_F(CodePage, BytesUtf8CannotReadAreWindows1252InTheStore) {
  std::string bytes;
  for (const CodePageCase& row : kCases) {
    // Each row becomes one record of quoted, comma-separated fields ending in CRLF, with the
    // subject in the fifth field.
    bytes += "\"N\",\"1/2/05\",\"\",\"\",\"" + row.subject + "\",\"me\",\"\"\r\n";
  }
  // Binary mode writes the bytes and the CRLFs exactly as built.
  std::ofstream(dir_.File("cal.txt"), std::ios::binary) << bytes;
  Convert(dir_.File("cal.txt"));
  // The count must equal the number of rows, 7, so no row was dropped or split in two.
  ASSERT_EQ(ui_.Messages().back(), "Information: Conversion completed. " +
                                       std::to_string(std::size(kCases)) + " items converted.");

  const auto listed = Cli({"items", "--format", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string line;
  for (const CodePageCase& row : kCases) {
    SCOPED_TRACE(row.name);
    // The listing prints one JSON object per line, in store order, which matches the row order.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line).at("subject").get<std::string>(), row.expected);
  }
}

}  // namespace

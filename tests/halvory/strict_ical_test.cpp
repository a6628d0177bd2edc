/*
 * Checks a strict iCalendar reader that other tests depend on. A table of faulty calendars must
 * each raise Refused, with a message that contains the row's reason. One well-formed calendar must
 * read back as its text, with folds joined and escapes undone. Calendar wraps the given content
 * lines in a VCALENDAR holding a single VJOURNAL with UID and DTSTAMP, so each faulty row differs
 * from a valid file only in its own lines.
 */
#include "tests/support/strict_ical.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_ical::Component;
using testing_ical::ReadStrictly;
using testing_ical::Refused;

// A calendar of one journal entry around these content lines, CR LF after each.
std::string Calendar(const std::string& lines) {
  // Callers must end every line they pass with CR LF themselves, so a row can put a lone LF or CR
  // exactly where it wants the fault.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VJOURNAL\r\nUID:1\r\n"
         "DTSTAMP:20240102T030405Z\r\n" +
         lines + "END:VJOURNAL\r\nEND:VCALENDAR\r\n";
}

// The export's tests and its fuzz target trust this reader to refuse: each row is a fault it
// must catch, with the words of its reason.
struct Refusal {
  const char* name;
  std::string file;
  const char* reason;
};

class StrictReader : public testing::TestWithParam<Refusal> {};

// A normal return fails the row, and any exception other than Refused escapes and fails it too.
TEST_P(StrictReader, RefusesWithItsReason) {
  try {
    (void)ReadStrictly(GetParam().file);
    ADD_FAILURE() << "read without a refusal";
  } catch (const Refused& refusal) {
    // The reason only has to appear somewhere in the message, and the whole message is printed if
    // it is missing.
    EXPECT_NE(std::string(refusal.what()).find(GetParam().reason), std::string::npos)
        << refusal.what();
  }
}

// Each instance is named after its row, so names must be unique identifiers. In LongLine, the 8
// octets of "SUMMARY:" plus 68 make 76, one past the 75-octet line limit.
INSTANTIATE_TEST_SUITE_P(
    Faults, StrictReader,
    testing::Values(
        Refusal{"LoneLf", Calendar("SUMMARY:a\n"), "an LF without its CR"},
        Refusal{"LoneCr", Calendar("SUMMARY:a\rb\r\n"), "a CR not followed by LF"},
        Refusal{"NoFinalLineEnd", "BEGIN:VCALENDAR\r\nEND:VCALENDAR", "does not end with CR LF"},
        Refusal{"LongLine", Calendar("SUMMARY:" + std::string(68, 'a') + "\r\n"),
                "is 76 octets long"},
        Refusal{"FoldInsideACharacter", Calendar("SUMMARY:\xC3\r\n \xA9\r\n"), "not UTF-8"},
        Refusal{"ControlCharacter", Calendar("SUMMARY:a\x1B\r\n"), "a control character"},
        Refusal{"UnknownEscape", Calendar("SUMMARY:a\\tb\r\n"), "an escape RFC 5545 does not"},
        Refusal{"BareComma", Calendar("SUMMARY:a,b\r\n"), "an unescaped ,"},
        Refusal{"NoSuchDay", Calendar("DTSTART:19990230T000000\r\n"), "no such date"},
        Refusal{"TwiceInAComponent", Calendar("SUMMARY:a\r\nSUMMARY:b\r\n"), "SUMMARY twice"},
        Refusal{"Parameter", Calendar("SUMMARY;LANGUAGE=en:a\r\n"), "a parameter"},
        Refusal{"EndNotAfterStart",
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20240102T030405Z\r\n"
                "DTSTART:20240102T100000\r\nDTEND:20240102T100000\r\nEND:VEVENT\r\n"
                "END:VCALENDAR\r\n",
                "DTEND is not after DTSTART"},
        Refusal{"EventWithoutStart",
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20240102T030405Z\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n",
                "an event without DTSTART"},
        Refusal{"Unclosed", "BEGIN:VCALENDAR\r\nBEGIN:VJOURNAL\r\nEND:VCALENDAR\r\n",
                "does not close"}),
    [](const auto& info) { return std::string(info.param.name); });

// What it reads is the item's own text: folds undone, escapes and the export's marks read back.
TEST(StrictReaderReads, TextAsTheItemHadIt) {
  // "DESCRIPTION:" plus 63 x's is exactly 75 octets, and the fold's leading space is dropped on
  // reading.
  const std::string file = Calendar(
      "SUMMARY:a\\, b\\; c\\\\ d\\ne \xE2\x90\x9B \xE2\x90\xA6\xE2\x90\x9B\r\n"
      "DESCRIPTION:" +
      std::string(63, 'x') + "\r\n \xC3\xA9\r\nX-HALVORY-END:1,2;3\r\n");
  const std::vector<Component> read = ReadStrictly(file);
  // Only the VJOURNAL comes back; the VCALENDAR that wraps it is not returned as a component.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].kind, "VJOURNAL");
  // The escaped n reads back as CR LF, and the doubled backslash reads back as one.
  EXPECT_EQ(read[0].properties.at("SUMMARY"), "a, b; c\\ d\r\ne \x1B \xE2\x90\x9B");
  EXPECT_EQ(read[0].properties.at("DESCRIPTION"), std::string(63, 'x') + "\xC3\xA9");
  // Commas and semicolons in this property are taken as they stand, while in SUMMARY the BareComma
  // row refuses them.
  EXPECT_EQ(read[0].properties.at("X-HALVORY-END"), "1,2;3");
  // DTSTAMP comes back reformatted, from 20240102T030405Z to 2024-01-02T03:04:05Z.
  EXPECT_EQ(read[0].properties.at("DTSTAMP"), "2024-01-02T03:04:05Z");
}

}  // namespace

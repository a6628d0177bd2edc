// Items with arbitrary classes, texts and dates, exported as halvory export writes them and read
// back by the tests' strict reader. The file is one a strict reader takes; every item is one
// component, in order; every text reads back as the item's own (bytes that are not UTF-8 as
// U+FFFD); every date is kept, as its iCalendar property where the component can hold it and
// after the start, as X-HALVORY-START, -END or -DUE otherwise, never both and never neither.
#include <fuzzer/FuzzedDataProvider.h>
#include <utf8proc.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "halvory/ical/icalendar.h"
#include "halvory/item_store.h"
#include "tests/support/strict_ical.h"

namespace {

using halvory::DateValue;
using halvory::Item;
using testing_ical::Component;

// Characters the export treats apart, for the fuzzer to reach without guessing their bytes.
constexpr utf8proc_int32_t kCharacters[] = {0x2400, 0x240A, 0x240D, 0x241B, 0x241F,  0x2420,
                                            0x2421, 0x2425, 0x2426, 0x2427, 0x00E9,  0x00A0,
                                            0x0085, 0x009B, 0x0300, 0x200B, 0x2028,  0x2029,
                                            0xFEFF, 0xFFFD, 0x4E2D, 0xFF21, 0x1F600, 0x10FFFF};
constexpr std::size_t kCharacterCount = sizeof kCharacters / sizeof kCharacters[0];
constexpr const char* kReplacement = "\xEF\xBF\xBD";

void Append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// A text as stored, and what a reader must give back of it.
struct Text {
  std::string stored;
  std::string read_back;
};

// Each byte chooses a character: below 0x80 itself (every control, backslash, comma and
// semicolon among them), then one of kCharacters, and from 0xC0 on itself alone, which is no
// UTF-8 since no continuation byte follows it.
Text MakeText(FuzzedDataProvider& input) {
  Text text;
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 200);
  for (std::size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
    const auto byte = input.ConsumeIntegral<std::uint8_t>();
    if (byte < 0x80) {
      text.stored += static_cast<char>(byte);
      text.read_back += static_cast<char>(byte);
    } else if (byte < 0xC0) {
      Append(text.stored, kCharacters[(byte - 0x80) % kCharacterCount]);
      Append(text.read_back, kCharacters[(byte - 0x80) % kCharacterCount]);
    } else {
      text.stored += static_cast<char>(byte);
      text.read_back += kReplacement;
    }
  }
  return text;
}

// "YYYY-MM-DDTHH:MM:SS" (with a Z for a UTC time) of a date and time that exist.
bool IsIsoDate(const std::string& text, bool utc) {
  static const std::regex local(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)$)");
  static const std::regex universal(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z$)");
  std::smatch parts;
  if (!std::regex_match(text, parts, utc ? universal : local)) return false;
  const auto number = [&parts](std::size_t i) { return std::stoi(parts[i].str()); };
  const std::chrono::year_month_day day{std::chrono::year(number(1)),
                                        std::chrono::month(static_cast<unsigned>(number(2))),
                                        std::chrono::day(static_cast<unsigned>(number(3)))};
  return number(1) >= 1 && day.ok() && number(4) < 24 && number(5) < 60 && number(6) < 60;
}

// Mostly the shape of a date, its numbers a little past every limit; sometimes any text.
Text MakeDate(FuzzedDataProvider& input, bool utc) {
  if (input.ConsumeIntegralInRange(0, 7) == 0) return MakeText(input);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s",
                input.ConsumeIntegralInRange(0, 9999), input.ConsumeIntegralInRange(0, 13),
                input.ConsumeIntegralInRange(0, 32), input.ConsumeIntegralInRange(0, 24),
                input.ConsumeIntegralInRange(0, 60), input.ConsumeIntegralInRange(0, 60),
                utc ? "Z" : "");
  return {text, text};
}

// An item's texts as stored and as they must read back: uid, class, subject, body, and the
// start, end and due dates (empty when the item has none).
struct Texts {
  Text uid, class_name, subject, body, start, end, due;
};

std::optional<DateValue> MaybeDate(FuzzedDataProvider& input, Text& text) {
  if (!input.ConsumeBool()) return std::nullopt;
  text = MakeDate(input, false);
  return DateValue{"as received", text.stored};
}

struct Expected {
  std::string kind;
  std::map<std::string, std::string> properties;  // DTSTAMP only when it is the item's
  bool has_stamp = false;
};

// The calendar library writes no year after this one: such a date is kept as text too.
constexpr const char* kLastWritableYear = "3000";

Expected Expect(const Item& item, const Texts& texts) {
  Expected e;
  const auto valid = [](const std::optional<DateValue>& date) {
    return date && IsIsoDate(date->at, false) && date->at.substr(0, 4) <= kLastWritableYear;
  };
  if (item.class_name == halvory::ical::kAppointmentClass && valid(item.start)) {
    e.kind = "VEVENT";
  } else if (item.class_name == halvory::ical::kTaskClass) {
    e.kind = "VTODO";
  } else {
    e.kind = "VJOURNAL";
  }
  e.properties["UID"] = texts.uid.read_back;
  e.properties["X-HALVORY-CLASS"] = texts.class_name.read_back;
  if (item.subject) e.properties["SUMMARY"] = texts.subject.read_back;
  if (item.body) e.properties["DESCRIPTION"] = texts.body.read_back;
  if (IsIsoDate(item.changed_at, true) && item.changed_at.substr(0, 4) <= kLastWritableYear) {
    e.properties["DTSTAMP"] = item.changed_at;
    e.has_stamp = true;
  }
  const auto keep = [&](const std::optional<DateValue>& date, const Text& text, const char* name,
                        const char* x_name, bool holds) {
    if (!date) return;
    const bool as_property =
        valid(date) && holds &&
        (!valid(item.start) || name == std::string("DTSTART") || date->at > item.start->at);
    e.properties[as_property ? name : x_name] = text.read_back;
  };
  keep(item.start, texts.start, "DTSTART", "X-HALVORY-START", true);
  keep(item.end, texts.end, "DTEND", "X-HALVORY-END", e.kind == "VEVENT");
  keep(item.due, texts.due, "DUE", "X-HALVORY-DUE", e.kind == "VTODO");
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  static constexpr const char* kClasses[] = {halvory::ical::kAppointmentClass,
                                             halvory::ical::kTaskClass, halvory::ical::kNoteClass};
  std::vector<Item> items;
  std::vector<Texts> texts;
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < count; ++i) {
    Item item;
    Texts own;
    own.uid = MakeText(input);
    const std::size_t choice = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    own.class_name = choice < 3 ? Text{kClasses[choice], kClasses[choice]} : MakeText(input);
    own.subject = MakeText(input);
    own.body = MakeText(input);
    item.id = static_cast<std::int64_t>(i + 1);
    item.uid = own.uid.stored;
    item.class_name = own.class_name.stored;
    if (input.ConsumeBool()) item.subject = own.subject.stored;
    if (input.ConsumeBool()) item.body = own.body.stored;
    item.start = MaybeDate(input, own.start);
    item.end = MaybeDate(input, own.end);
    item.due = MaybeDate(input, own.due);
    item.changed_at = MakeDate(input, true).stored;
    items.push_back(std::move(item));
    texts.push_back(std::move(own));
  }

  std::vector<std::string> warnings;
  std::string calendar;
  try {
    calendar = halvory::ical::ExportICalendar(items, warnings);
  } catch (const std::runtime_error& error) {
    MHC_CHECK(false, "the export refused", error.what());
  }
  std::vector<Component> read;
  try {
    read = testing_ical::ReadStrictly(calendar);
  } catch (const testing_ical::Refused& refusal) {
    MHC_CHECK(false, refusal.what(), calendar);
  }
  MHC_CHECK(read.size() == items.size(), "one component per item", calendar);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Expected expected = Expect(items[i], texts[i]);
    std::map<std::string, std::string> got = read[i].properties;
    MHC_CHECK(read[i].kind == expected.kind, "component kind", read[i].kind);
    MHC_CHECK(got.contains("DTSTAMP"), "no DTSTAMP", calendar);
    if (!expected.has_stamp) got.erase("DTSTAMP");  // the time of the export
    for (const auto& [name, value] : expected.properties) {
      const auto found = got.find(name);
      MHC_CHECK(found != got.end(), "a property missing: " + name, calendar);
      MHC_CHECK(found->second == value, "a value changed: " + name, found->second);
    }
    MHC_CHECK(got.size() == expected.properties.size(), "a property the item does not have",
              calendar);
  }
  for (const std::string& warning : warnings) {
    MHC_CHECK(warning.find_first_of("\r\n") == std::string::npos, "a warning of two lines",
              warning);
  }
  return 0;
}

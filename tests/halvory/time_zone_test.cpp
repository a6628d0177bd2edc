// Dates in a zone: the zone a setting names, the export's TZID and VTIMEZONE (or UTC, or
// floating), and objects read back as the local time they mean, their texts as they stand.
#include "halvory/ical/time_zone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "halvory/ical/icalendar.h"
#include "tests/support/environment_process_sqlite.h"

namespace {

using halvory::DateValue;
using halvory::Item;
using halvory::ical::ItemICalendar;
using halvory::ical::ReadICalendarItems;
using halvory::ical::TimeZone;
using halvory::ical::TimeZoneError;
using testing_halvory::ScopedEnv;

struct NameCase {
  const char* name;
  std::string setting;
  std::string zone;  // TimeZone::name(); "" floating
  bool utc;
};

std::string RowName(const testing::TestParamInfo<NameCase>& info) { return info.param.name; }

class ZoneNames : public testing::TestWithParam<NameCase> {};

TEST_P(ZoneNames, NameTheZone) {
  const TimeZone zone = TimeZone::Named(GetParam().setting);
  EXPECT_EQ(zone.name(), GetParam().zone);
  EXPECT_EQ(zone.floating(), GetParam().zone.empty());
  EXPECT_EQ(zone.utc(), GetParam().utc);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ZoneNames,
    testing::Values(NameCase{"Floating", "floating", "", false},
                    NameCase{"Berlin", "Europe/Berlin", "Europe/Berlin", false},
                    NameCase{"Utc", "UTC", "UTC", true},
                    NameCase{"EtcUtc", "Etc/UTC", "Etc/UTC", true},
                    NameCase{"EtcGmtIsAZoneOfItsOwn", "Etc/GMT+5", "Etc/GMT+5", false}),
    RowName);

// A name the database does not hold, or one that is a path, is refused, never opened.
TEST(ZoneNamesTest, RefusesWhatNamesNoZone) {
  for (const char* bad : {"", "Mars/Olympus", "../../../etc/passwd", "/usr/share/zoneinfo/UTC",
                          "Europe//Berlin", "Europe/Berlin ", "FLOATING"}) {
    try {
      static_cast<void>(TimeZone::Named(bad));
      ADD_FAILURE() << "took \"" << bad << "\"";
    } catch (const TimeZoneError& error) {
      EXPECT_EQ(std::string(error.what()),
                "\"" + std::string(bad) +
                    "\" is no time zone of the time zone database; give one such as "
                    "Europe/Berlin or UTC, or floating");
    }
  }
}

TEST(ZoneNamesTest, SystemZoneFromTz) {
  const struct {
    const char* tz;
    const char* zone;
  } rows[] = {{"Europe/Berlin", "Europe/Berlin"},
              {":Asia/Tokyo", "Asia/Tokyo"},
              {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
              {"XYZ-1", ""}};  // a POSIX rule names no zone: floating
  for (const auto& row : rows) {
    ScopedEnv tz("TZ", std::string(row.tz));
    EXPECT_EQ(TimeZone::System().name(), row.zone) << row.tz;
    EXPECT_EQ(TimeZone::FromSetting("").name(), row.zone) << row.tz;
  }
}

Item Appointment(const std::string& subject, const std::string& start, const std::string& end) {
  Item item;
  item.class_name = halvory::ical::kAppointmentClass;
  item.uid = "u1@halvory";
  item.changed_at = "2026-01-01T00:00:00Z";
  item.subject = subject;
  item.start = DateValue{start, start};
  item.end = DateValue{end, end};
  return item;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

struct WriteCase {
  const char* name;
  std::string zone;
  std::vector<std::string> lines;  // each in the object once
  std::size_t timezones;           // BEGIN:VTIMEZONE lines
};

std::string WriteRowName(const testing::TestParamInfo<WriteCase>& info) { return info.param.name; }

class ZonedObject : public testing::TestWithParam<WriteCase> {};

// A winter start and a summer end: the VTIMEZONE carries both of the zone's offsets.
TEST_P(ZonedObject, WritesTheDatesInTheZone) {
  std::vector<std::string> warnings;
  const std::string object =
      ItemICalendar(Appointment("Budget", "1997-12-31T08:30:00", "1998-07-01T09:15:00"), 1,
                    warnings, TimeZone::Named(GetParam().zone));
  for (const std::string& line : GetParam().lines) {
    EXPECT_EQ(Count(object, "\r\n" + line + "\r\n"), 1u) << line << "\n" << object;
  }
  EXPECT_EQ(Count(object, "BEGIN:VTIMEZONE\r\n"), GetParam().timezones) << object;
  EXPECT_TRUE(warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZonedObject,
    testing::Values(
        WriteCase{"Berlin",
                  "Europe/Berlin",
                  {"DTSTART;TZID=Europe/Berlin:19971231T083000",
                   "DTEND;TZID=Europe/Berlin:19980701T091500", "TZID:Europe/Berlin",
                   "DTSTAMP:20260101T000000Z"},
                  1},
        WriteCase{"Utc", "UTC", {"DTSTART:19971231T083000Z", "DTEND:19980701T091500Z"}, 0},
        WriteCase{"Floating", "floating", {"DTSTART:19971231T083000", "DTEND:19980701T091500"}, 0}),
    WriteRowName);

// What another client wrote: one calendar object of an event, its dates as given.
std::string Object(const std::string& dates, const std::string& extra = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//another client//EN\r\n" + extra +
         "BEGIN:VEVENT\r\nUID:x1\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY;LANGUAGE=en: Budget  \r\n"
         "DESCRIPTION:Bring the figures\\, printed \r\n  \r\n" +
         dates + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

const std::string kNewYork =
    "BEGIN:VTIMEZONE\r\nTZID:Eastern\r\nBEGIN:STANDARD\r\nDTSTART:19701101T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

struct ReadCase {
  const char* name;
  std::string object;
  std::string shown_in;
  std::string start_at;
  std::string end_at;
  std::string zone;
};

std::string ReadRowName(const testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

class ReadBack : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadBack, ShowsTheLocalTimeItMeans) {
  std::vector<Item> items;
  ReadICalendarItems(
      GetParam().object, [&items](const Item& item) { items.push_back(item); },
      TimeZone::Named(GetParam().shown_in));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].start && items[0].end);
  EXPECT_EQ(items[0].start->at, GetParam().start_at);
  EXPECT_EQ(items[0].start->text, GetParam().start_at);
  EXPECT_EQ(items[0].end->at, GetParam().end_at);
  EXPECT_EQ(items[0].start->zone, GetParam().zone);
  EXPECT_EQ(items[0].end->zone, GetParam().zone);
  // libical drops the blanks at either end of a value; they are the text's.
  EXPECT_EQ(items[0].subject, " Budget  ");
  EXPECT_EQ(items[0].body, "Bring the figures, printed  ");
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ReadBack,
    testing::Values(
        ReadCase{"UtcInWinter", Object("DTSTART:20240102T100000Z\r\nDTEND:20240102T110000Z\r\n"),
                 "Europe/Berlin", "2024-01-02T11:00:00", "2024-01-02T12:00:00", "Europe/Berlin"},
        ReadCase{"UtcInSummer", Object("DTSTART:20240702T100000Z\r\nDTEND:20240702T110000Z\r\n"),
                 "Europe/Berlin", "2024-07-02T12:00:00", "2024-07-02T13:00:00", "Europe/Berlin"},
        // Across the night the clocks go forward: an hour of the zone's local time is missing.
        ReadCase{"UtcAcrossTheChange",
                 Object("DTSTART:20240331T003000Z\r\nDTEND:20240331T013000Z\r\n"), "Europe/Berlin",
                 "2024-03-31T01:30:00", "2024-03-31T03:30:00", "Europe/Berlin"},
        ReadCase{"OwnVtimezone",
                 Object("DTSTART;TZID=Eastern:20240102T100000\r\n"
                        "DTEND;TZID=Eastern:20240702T100000\r\n",
                        kNewYork),
                 "Europe/Berlin", "2024-01-02T16:00:00", "2024-07-02T16:00:00", "Europe/Berlin"},
        ReadCase{"ZoneByNameAlone",
                 Object("DTSTART;TZID=America/New_York:20240102T100000\r\n"
                        "DTEND;TZID=America/New_York:20240102T110000\r\n"),
                 "UTC", "2024-01-02T15:00:00", "2024-01-02T16:00:00", "UTC"},
        ReadCase{"FloatingStaysAsItIs",
                 Object("DTSTART:20240102T100000\r\nDTEND:20240102T110000\r\n"), "Europe/Berlin",
                 "2024-01-02T10:00:00", "2024-01-02T11:00:00", ""}),
    ReadRowName);

// Reading with floating times shows a zoned time in the system's zone.
TEST(ReadBackTest, FloatingReaderShowsTheSystemsZone) {
  ScopedEnv tz("TZ", std::string("Asia/Tokyo"));
  std::vector<Item> items;
  ReadICalendarItems(
      Object("DTSTART:20240102T100000Z\r\nDTEND:20240102T110000Z\r\n"),
      [&items](const Item& item) { items.push_back(item); }, TimeZone::Floating());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].start->at, "2024-01-02T19:00:00");
  EXPECT_EQ(items[0].start->zone, "Asia/Tokyo");
}

// What the mapping writes in a zone reads back as the item's own local times, in winter and in
// summer, and the blanks at either end of a text with it.
TEST(ReadBackTest, WrittenInAZoneReadsBackAsGiven) {
  std::vector<std::string> warnings;
  const TimeZone berlin = TimeZone::Named("Europe/Berlin");
  Item item = Appointment(" Budget review ", "1998-03-29T01:30:00", "1998-10-25T02:30:00");
  item.body = "Room 4\r\n";
  std::vector<Item> items;
  ReadICalendarItems(
      ItemICalendar(item, 1, warnings, berlin),
      [&items](const Item& read) { items.push_back(read); }, berlin);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].subject, item.subject);
  EXPECT_EQ(items[0].body, item.body);
  EXPECT_EQ(items[0].start->at, "1998-03-29T01:30:00");
  EXPECT_EQ(items[0].end->at, "1998-10-25T02:30:00");
}

// The object's own VTIMEZONE carries the zone's offsets: read in UTC, a winter and a summer
// time of Berlin are an hour and two before.
TEST(ReadBackTest, TheObjectsVtimezoneHasTheZonesOffsets) {
  std::vector<std::string> warnings;
  std::vector<Item> items;
  ReadICalendarItems(
      ItemICalendar(Appointment("Budget", "1997-12-31T08:30:00", "2038-07-01T09:15:00"), 1,
                    warnings, TimeZone::Named("Europe/Berlin")),
      [&items](const Item& read) { items.push_back(read); }, TimeZone::Named("UTC"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].start->at, "1997-12-31T07:30:00");
  EXPECT_EQ(items[0].end->at, "2038-07-01T07:15:00");
  EXPECT_EQ(items[0].start->zone, "UTC");
}

// An object's VTIMEZONE holds the rules from the year before its first date, not the zone's
// whole history, which a server would read with every object; an export, streamed, holds it all.
TEST(ZonedObjectTest, VtimezoneFromTheYearBeforeTheItem) {
  std::vector<std::string> warnings;
  const TimeZone berlin = TimeZone::Named("Europe/Berlin");
  const Item item = Appointment("Budget", "1997-12-31T08:30:00", "1997-12-31T09:15:00");
  const std::string object = ItemICalendar(item, 1, warnings, berlin);
  EXPECT_EQ(Count(object, "DTSTART:1893"), 0u) << object;
  EXPECT_EQ(Count(object, "DTSTART:19960101T"), 1u) << object;
  EXPECT_LT(object.size(), 1500u) << object;
  EXPECT_EQ(Count(halvory::ical::ExportICalendar({item}, warnings, berlin), "DTSTART:1893"), 1u);
}

}  // namespace

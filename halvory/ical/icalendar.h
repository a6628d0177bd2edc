// Items as one iCalendar object (RFC 5545): appointments as events, tasks as to-dos, notes and
// every other class as journal entries; dates as local times of one zone (with its VTIMEZONE),
// as UTC, or floating.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halvory/ical/time_zone.h"
#include "halvory/item_store.h"
#include "interchange/message_classes.h"

namespace halvory::ical {

using interchange::kAppointmentClass;
using interchange::kNoteClass;
using interchange::kTaskClass;

// A text as an iCalendar TEXT value holds it, before the RFC's own escapes: the item's line
// break CR LF as a line break (LF); a tab as it is; every other C0 control (NUL, a lone CR or LF
// included) as its Control Picture U+2400 + code (U+2400 to U+241F), DEL as U+2421; a Control
// Picture that is in the text itself (U+2400 to U+241F, U+2421) and the marker U+2426 with U+2426
// before it; U+2426 after a backslash that is followed by a backslash, a comma, a semicolon, n or
// N, and after the percent sign of %2C, %3A, %3B and %5C (which Python's icalendar 4.0.3 would
// decode again); bytes that are not UTF-8 as U+FFFD. Read back: U+2426 and the character after
// it is that character, a Control Picture is its control, a line break is CR LF. Reversible for
// any UTF-8 text.
[[nodiscard]] std::string TextForICalendar(std::string_view text);

// Content lines folded as RFC 5545 says: at most 75 octets a line, a fold never inside a CR LF,
// a UTF-8 character or a backslash escape. `unfolded` is CR LF separated lines.
[[nodiscard]] std::string FoldContentLines(std::string_view unfolded);

// The VCALENDAR text, CR LF line ends. Every item is written; one that the format cannot hold as
// it is goes in the closest valid form, with a line in `warnings` that names it (its position
// from 1 and its subject) and says what was done. Raises std::runtime_error when the library
// refuses.
// The same text written as it is made, one item at a time, so memory stays flat in the number
// of items: write receives the text in pieces, warn each warning as its item is written.
class ICalendarWriter {
 public:
  // `first_position` is the position the warnings give the first item added; the items' dates
  // are local times of `zone`, which the calendar's VTIMEZONE describes: its rules from
  // `zone_from_year` on, or all of them with 0.
  ICalendarWriter(std::function<void(std::string_view)> write,
                  std::function<void(const std::string&)> warn, std::size_t first_position = 1,
                  TimeZone zone = TimeZone::Floating(), int zone_from_year = 0);
  void Add(const Item& item);
  void Finish();

 private:
  std::function<void(std::string_view)> write_;
  std::function<void(const std::string&)> warn_;
  std::size_t position_ = 0;
  TimeZone zone_;
  std::string end_;
};

[[nodiscard]] std::string ExportICalendar(const std::vector<Item>& items,
                                          std::vector<std::string>& warnings,
                                          const TimeZone& zone = TimeZone::Floating());

// One item as a calendar object of its own, as the export writes it; `position` is the one its
// warnings give it. Its VTIMEZONE holds the zone's rules from the year before its earliest date.
[[nodiscard]] std::string ItemICalendar(const Item& item, std::size_t position,
                                        std::vector<std::string>& warnings,
                                        const TimeZone& zone = TimeZone::Floating());

// The items of a calendar object that the export's mapping wrote, read back: its texts as the
// server holds them, blanks at either end included, and dates as the item had them (a date as
// its ISO 8601 text, received or not), the class from X-HALVORY-CLASS. A date the export kept as
// text comes back as that text. A time in a zone or in UTC is the local time it means in
// `shown_in` (the system's zone when that is floating; its own when the system names none),
// that zone's name in its DateValue; a floating time is as it stands, with no zone.
void ReadICalendarItems(std::string_view text, const std::function<void(const Item&)>& visit,
                        const TimeZone& shown_in = TimeZone::Floating());

}  // namespace halvory::ical

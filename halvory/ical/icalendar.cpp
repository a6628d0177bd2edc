#include "halvory/ical/icalendar.h"

#include <libical/ical.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "halvory/ical/printable.h"
#include "interchange/utf8.h"

namespace halvory::ical {

using interchange::DecodeUtf8;
using interchange::ToUtf16;
using interchange::ToUtf8;
using interchange::Utf8Char;

namespace {

constexpr const char* kProductId = "-//Halvory stand-in server//halvory export " MHC_VERSION "//EN";
constexpr std::size_t kLineOctets = 75;  // CR LF not counted
constexpr char16_t kFirstPicture = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kLiteralMark = 0x2426;
// libical 3.0 writes a DATE-TIME after the year 3000 as 00000000T000000, which is no date.
constexpr int kLastWritableYear = 3000;

struct ComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "1997-12-31T08:30:00" (with utc "1997-12-31T08:30:00Z"), a date and time that exist in years
// 1 to 3000; anything else is not a date the export can write. `too_late` tells a date after the
// year 3000 from one that is no date.
std::optional<icaltimetype> TimeFromIso(std::string_view iso, bool utc, bool* too_late = nullptr) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (iso.size() != kShape.size() + (utc ? 1 : 0) || (utc && iso.back() != 'Z')) return {};
  std::string compact;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(iso[i]) : iso[i] != kShape[i]) return {};
    if (kShape[i] == 'd' || kShape[i] == 'T') compact += iso[i];
  }
  auto number = [&iso](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (iso[i] - '0');
    return value;
  };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59) {
    return {};
  }
  if (year > kLastWritableYear) {
    if (too_late) *too_late = true;
    return {};
  }
  if (utc) compact += 'Z';
  icaltimetype time = icaltime_from_string(compact.c_str());
  if (icaltime_is_null_time(time)) return {};
  return time;
}

void AddExtension(icalcomponent* component, const char* name, std::string_view text) {
  icalproperty* property = icalproperty_new_x(TextForICalendar(text).c_str());
  icalproperty_set_x_name(property, name);
  icalcomponent_add_property(component, property);
}

icalcomponent_kind KindOf(const std::string& class_name) {
  if (class_name == kAppointmentClass) return ICAL_VEVENT_COMPONENT;
  if (class_name == kTaskClass) return ICAL_VTODO_COMPONENT;
  return ICAL_VJOURNAL_COMPONENT;
}

// One item as its component. RFC 5545 wants a start in every event, an end or a due date later
// than the start, and a DTSTAMP in every component; what an item lacks for that goes in the
// closest valid form, each change told in a warning.
class ItemWriter {
 public:
  ItemWriter(const Item& item, std::size_t position, std::vector<std::string>& warnings,
             const TimeZone& zone)
      : item_(item), position_(position), warnings_(warnings), zone_(zone) {}

  Component Write() {
    std::optional<icaltimetype> start = Date(item_.start, "start", "X-HALVORY-START");
    std::optional<icaltimetype> end = Date(item_.end, "end", "X-HALVORY-END");
    std::optional<icaltimetype> due = Date(item_.due, "due", "X-HALVORY-DUE");
    icalcomponent_kind kind = KindOf(item_.class_name);
    if (kind == ICAL_VEVENT_COMPONENT && !start) {
      kind = ICAL_VJOURNAL_COMPONENT;
      Warn(std::string(!item_.start ? "it has no start date, which an event needs"
                       : start_too_late_
                           ? "its start is after the year 3000, and an event needs one the "
                             "calendar can hold"
                           : "its start is not a date, which an event needs") +
           "; written as a journal entry (VJOURNAL)");
    }

    Component component(icalcomponent_new(kind));
    icalcomponent* c = component.get();
    icalcomponent_add_property(c, icalproperty_new_uid(TextForICalendar(item_.uid).c_str()));
    std::optional<icaltimetype> stamp = TimeFromIso(item_.changed_at, true);
    if (!stamp) {
      Warn("its time of change \"" + item_.changed_at +
           "\" is not a date; DTSTAMP is the time of the export");
      stamp = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
    }
    icalcomponent_add_property(c, icalproperty_new_dtstamp(*stamp));
    AddExtension(c, "X-HALVORY-CLASS", item_.class_name);
    if (item_.subject) {
      icalcomponent_add_property(
          c, icalproperty_new_summary(TextForICalendar(*item_.subject).c_str()));
    }
    if (item_.body) {
      icalcomponent_add_property(
          c, icalproperty_new_description(TextForICalendar(*item_.body).c_str()));
    }
    if (start) icalcomponent_add_property(c, InZone(icalproperty_new_dtstart(*start)));
    // A date that the component cannot hold is kept as an extension rather than dropped.
    if (end) {
      if (kind == ICAL_VEVENT_COMPONENT && item_.end->at > item_.start->at) {
        icalcomponent_add_property(c, InZone(icalproperty_new_dtend(*end)));
      } else {
        if (kind == ICAL_VEVENT_COMPONENT) {
          Warn("its end is not after its start; kept as X-HALVORY-END");
        }
        AddExtension(c, "X-HALVORY-END", item_.end->at);
      }
    }
    if (due) {
      if (kind == ICAL_VTODO_COMPONENT && (!start || item_.due->at > item_.start->at)) {
        icalcomponent_add_property(c, InZone(icalproperty_new_due(*due)));
      } else {
        if (kind == ICAL_VTODO_COMPONENT) {
          Warn("its due date is not after its start; kept as X-HALVORY-DUE");
        }
        AddExtension(c, "X-HALVORY-DUE", item_.due->at);
      }
    }
    for (const auto& [name, text] : not_dates_) AddExtension(c, name, text);
    return component;
  }

 private:
  // A local time of the export's zone: named by TZID, or written in UTC with its "Z".
  icalproperty* InZone(icalproperty* date) const {
    if (zone_.utc()) {
      icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(date));
      time.zone = icaltimezone_get_utc_timezone();
      icalproperty_set_value(date, icalvalue_new_datetime(time));
    } else if (!zone_.floating()) {
      icalproperty_add_parameter(date, icalparameter_new_tzid(zone_.name().c_str()));
    }
    return date;
  }

  // The stored date as a time; one that is not a date is kept as text under x_name.
  std::optional<icaltimetype> Date(const std::optional<DateValue>& date, const char* field,
                                   const char* x_name) {
    if (!date) return {};
    bool too_late = false;
    std::optional<icaltimetype> time = TimeFromIso(date->at, false, &too_late);
    if (!time) {
      Warn(std::string("its ") + field + " \"" + date->at + "\" " +
           (too_late ? "is after the year 3000, which the calendar cannot hold" : "is not a date") +
           "; kept as " + x_name);
      not_dates_.emplace_back(x_name, date->at);
      if (field == std::string_view("start")) start_too_late_ = too_late;
    }
    return time;
  }

  void Warn(const std::string& what) {
    std::string subject = item_.subject ? '"' + *item_.subject + '"' : "(no subject)";
    warnings_.push_back(
        Printable("item " + std::to_string(position_) + " " + subject + ": " + what));
  }

  const Item& item_;
  std::size_t position_;
  std::vector<std::string>& warnings_;
  const TimeZone& zone_;
  std::vector<std::pair<const char*, std::string>> not_dates_;
  bool start_too_late_ = false;
};

}  // namespace

std::string TextForICalendar(std::string_view text) {
  std::u16string units = ToUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (unit == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
      out += u'\n';
      ++i;
    } else if (unit == u'\t') {
      out += unit;
    } else if (unit < 0x20) {
      out += static_cast<char16_t>(kFirstPicture + unit);
    } else if (unit == 0x7F) {
      out += kDeletePicture;
    } else if ((unit >= kFirstPicture && unit < kFirstPicture + 0x20) || unit == kDeletePicture ||
               unit == kLiteralMark) {
      out += kLiteralMark;
      out += unit;
    } else {
      out += unit;
      // Python's icalendar (Debian 12's 4.0.3) decodes a value twice over: it would read a
      // backslash followed by n, N, a comma, a semicolon or another backslash as an escape,
      // and %2C, %3A, %3B and %5C as the characters they encode. The mark after the backslash
      // or the percent sign keeps those as they are, for it and for every other reader.
      std::u16string_view next = std::u16string_view(units).substr(i + 1);
      if ((unit == u'\\' && !next.empty() &&
           std::u16string_view(u"\\,;nN").find(next[0]) != std::u16string_view::npos) ||
          (unit == u'%' && (next.starts_with(u"2C") || next.starts_with(u"3A") ||
                            next.starts_with(u"3B") || next.starts_with(u"5C")))) {
        out += kLiteralMark;
      }
    }
  }
  return ToUtf8(out);
}

namespace {

// libical escapes backslashes and line breaks in an extension's value but not commas and
// semicolons, which readers that take the value as TEXT (vobject) then split it at: in the
// unfolded text, every X- line's raw comma and semicolon gets its backslash here.
std::string EscapeExtensionSeparators(std::string_view unfolded) {
  std::string out;
  out.reserve(unfolded.size());
  while (!unfolded.empty()) {
    std::size_t end = unfolded.find("\r\n");
    std::string_view line = unfolded.substr(0, end == std::string_view::npos ? end : end + 2);
    unfolded.remove_prefix(line.size());
    std::size_t colon = line.starts_with("X-") ? line.find(':') : std::string_view::npos;
    if (colon == std::string_view::npos) {
      out.append(line);
      continue;
    }
    out.append(line.substr(0, colon + 1));
    for (std::size_t i = colon + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        out += line[i++];  // an escape, kept whole
      } else if (line[i] == ',' || line[i] == ';') {
        out += '\\';
      }
      out += line[i];
    }
  }
  return out;
}

}  // namespace

std::string FoldContentLines(std::string_view unfolded) {
  std::string out;
  out.reserve(unfolded.size() + unfolded.size() / 64);
  std::vector<bool> no_fold;  // no_fold[i]: a fold may not come before byte i
  while (!unfolded.empty()) {
    std::size_t end = unfolded.find("\r\n");
    std::string_view line = unfolded.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      throw std::runtime_error("Cannot write the calendar: a line break inside a content line");
    }
    no_fold.assign(line.size() + 1, false);
    bool escaping = false;
    for (std::size_t i = 0; i < line.size();) {
      std::optional<Utf8Char> next = DecodeUtf8(line.substr(i));
      std::size_t length = next ? next->length : 1;
      no_fold[i] = escaping;
      for (std::size_t k = 1; k < length; ++k) no_fold[i + k] = true;
      escaping = !escaping && line[i] == '\\';
      i += length;
    }
    std::size_t from = 0;
    std::size_t room = kLineOctets;
    while (line.size() - from > room) {
      std::size_t cut = from + room;
      while (no_fold[cut]) --cut;
      out.append(line.substr(from, cut - from)).append("\r\n ");
      from = cut;
      room = kLineOctets - 1;  // the blank that starts a continuation line counts
    }
    out.append(line.substr(from)).append("\r\n");
    unfolded.remove_prefix(end == std::string_view::npos ? unfolded.size() : end + 2);
  }
  return out;
}

namespace {

// A component as the export writes it: libical's text with its folds undone and made again.
std::string ComponentText(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  if (!text) {
    throw std::runtime_error("Cannot write the calendar: " +
                             std::string(icalerror_strerror(icalerrno)));
  }
  // libical 3.0 folds a line whose last part is 74 octets inside its CR LF ("\r" "\r\n " "\n";
  // its issue 347, mended in 4.0.3): every fold it made is undone, which also mends those, and
  // the lines are folded again here.
  std::string unfolded;
  unfolded.reserve(std::strlen(text));
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
      p += 2;
    } else {
      unfolded += *p;
    }
  }
  icalmemory_free_buffer(text);
  return FoldContentLines(EscapeExtensionSeparators(unfolded));
}

// The zone's VTIMEZONE from libical's zone data, its TZID the zone's own name: libical's has a
// prefix of its own ("/freeassociation.sourceforge.net/Europe/Berlin") that readers which know
// the zone by name would not take for it.
// With from_year, only the rules in force from that year on (RFC 7809's truncation, libical's):
// the whole history is some 3.5 kB for Europe/Berlin, which a server reads with every object.
std::string ZoneTextOf(const TimeZone& zone, int from_year) {
  icaltimezone* data = icaltimezone_get_builtin_timezone(zone.name().c_str());
  icalcomponent* described = data ? icaltimezone_get_component(data) : nullptr;
  if (!described) throw std::runtime_error("Cannot write the time zone " + zone.name());
  Component own(icalcomponent_new_clone(described));
  if (from_year > 1) {
    icaltimetype from = icaltime_null_time();
    from.year = from_year;
    from.month = 1;
    from.day = 1;
    from.zone = icaltimezone_get_utc_timezone();
    icaltimezone_truncate_vtimezone(own.get(), from, icaltime_null_time(), 0);
  }
  if (icalproperty* tzid = icalcomponent_get_first_property(own.get(), ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(tzid, zone.name().c_str());
  }
  return ComponentText(own.get());
}

// Made once a zone and year: every object the CalDAV store puts carries it.
const std::string& ZoneText(const TimeZone& zone, int from_year) {
  static std::mutex made_mutex;
  static std::map<std::pair<std::string, int>, std::string> made;
  const std::lock_guard<std::mutex> lock(made_mutex);
  const std::pair<std::string, int> key(zone.name(), from_year);
  auto found = made.find(key);
  if (found == made.end()) found = made.emplace(key, ZoneTextOf(zone, from_year)).first;
  return found->second;
}

// The year before the item's earliest date, whose rules its VTIMEZONE must hold; 0 (all of
// them) for an item without one.
int ZoneFromYear(const Item& item) {
  int earliest = 0;
  for (const std::optional<DateValue>* date : {&item.start, &item.end, &item.due}) {
    if (!*date || !TimeFromIso((*date)->at, false)) continue;
    const int year = std::stoi((*date)->at.substr(0, 4));
    if (earliest == 0 || year < earliest) earliest = year;
  }
  return earliest > 1 ? earliest - 1 : 0;
}

}  // namespace

ICalendarWriter::ICalendarWriter(std::function<void(std::string_view)> write,
                                 std::function<void(const std::string&)> warn,
                                 std::size_t first_position, TimeZone zone, int zone_from_year)
    : write_(std::move(write)),
      warn_(std::move(warn)),
      position_(first_position - 1),
      zone_(std::move(zone)) {
  // Refuse by return value, never by aborting the process.
  icalerror_set_errors_are_fatal(0);
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  std::string text = ComponentText(calendar.get());
  // The calendar's own lines go around its components.
  constexpr std::string_view kEnd = "END:VCALENDAR\r\n";
  const std::size_t end = text.rfind(kEnd);
  if (end == std::string::npos) throw std::runtime_error("Cannot write the calendar: no end");
  write_(std::string_view(text).substr(0, end));
  end_ = text.substr(end);
  if (!zone_.floating() && !zone_.utc()) write_(ZoneText(zone_, zone_from_year));
}

void ICalendarWriter::Add(const Item& item) {
  std::vector<std::string> warnings;
  Component component(ItemWriter(item, ++position_, warnings, zone_).Write().release());
  for (const std::string& warning : warnings) warn_(warning);
  write_(ComponentText(component.get()));
}

void ICalendarWriter::Finish() { write_(end_); }

std::string ExportICalendar(const std::vector<Item>& items, std::vector<std::string>& warnings,
                            const TimeZone& zone) {
  std::string calendar;
  ICalendarWriter writer([&calendar](std::string_view text) { calendar.append(text); },
                         [&warnings](const std::string& warning) { warnings.push_back(warning); },
                         1, zone);
  for (const Item& item : items) writer.Add(item);
  writer.Finish();
  return calendar;
}

std::string ItemICalendar(const Item& item, std::size_t position,
                          std::vector<std::string>& warnings, const TimeZone& zone) {
  std::string calendar;
  ICalendarWriter writer([&calendar](std::string_view text) { calendar.append(text); },
                         [&warnings](const std::string& warning) { warnings.push_back(warning); },
                         position, zone, ZoneFromYear(item));
  writer.Add(item);
  writer.Finish();
  return calendar;
}

}  // namespace halvory::ical

namespace halvory::ical {
namespace {

std::string TextFromICalendar(std::string_view text) {
  std::u16string units = ToUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    if (unit == kLiteralMark && i + 1 < units.size()) {
      out += units[++i];
    } else if (unit >= kFirstPicture && unit < kFirstPicture + 0x20) {
      out += static_cast<char16_t>(unit - kFirstPicture);
    } else if (unit == kDeletePicture) {
      out += u'\x7F';
    } else if (unit == u'\n') {
      out += u"\r\n";
    } else {
      out += unit;
    }
  }
  return ToUtf8(out);
}

// libical hands an extension's value over as it stood in the file, its escapes kept.
std::string Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string IsoFromTime(icaltimetype time, bool utc) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", time.year, time.month,
                time.day, time.hour, time.minute, time.second, utc ? "Z" : "");
  return text;
}

// The zone a date's TZID names: the object's own VTIMEZONE, else the zone data's of that name
// (libical's prefixed names too). Null for a TZID neither knows: its time is taken as it stands.
icaltimezone* ZoneOfDate(icalcomponent* calendar, icalproperty* date) {
  icalparameter* tzid = icalproperty_get_first_parameter(date, ICAL_TZID_PARAMETER);
  const char* id = tzid ? icalparameter_get_tzid(tzid) : nullptr;
  if (!id) return nullptr;
  if (icaltimezone* own = icalcomponent_get_timezone(calendar, id)) return own;
  if (icaltimezone* known = icaltimezone_get_builtin_timezone_from_tzid(id)) return known;
  try {
    return icaltimezone_get_builtin_timezone(TimeZone::Named(id).name().c_str());
  } catch (const TimeZoneError&) {
    return nullptr;
  }
}

// Where zoned times are shown: the reader's zone; the system's for floating; none (each time
// in its own zone) when the system names no zone either.
struct ShownZone {
  explicit ShownZone(const TimeZone& wanted)
      : zone(wanted.floating() ? TimeZone::System() : wanted),
        data(zone.floating() ? nullptr
             : zone.utc()    ? icaltimezone_get_utc_timezone()
                             : icaltimezone_get_builtin_timezone(zone.name().c_str())) {}
  TimeZone zone;
  icaltimezone* data;
};

std::optional<DateValue> DateOf(icalcomponent* calendar, icalcomponent* component,
                                icalproperty_kind kind, const ShownZone& shown) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  if (!property) return std::nullopt;
  icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
  std::string zone;
  icaltimezone* own =
      icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : ZoneOfDate(calendar, property);
  if (own && !time.is_date) {
    time.zone = own;
    if (shown.data) {
      time = icaltime_convert_to_zone(time, shown.data);
      zone = shown.zone.name();
    } else {
      zone = own == icaltimezone_get_utc_timezone() ? "UTC" : icaltimezone_get_tzid(own);
    }
  }
  std::string at = IsoFromTime(time, false);
  return DateValue{at, at, zone};
}

// libical drops the blanks that begin and end a value, which are the value's own (a SUMMARY of
// "Budget " keeps its blank on the server): they are read from the text itself. For each
// component of the calendar, in order, the blanks at either end of each property's first value.
class ValueBlanks {
 public:
  explicit ValueBlanks(std::string_view text) {
    std::size_t depth = 0;
    std::string line;
    auto take = [&] {
      if (line.empty()) return;
      const std::size_t name_end = line.find_first_of(";:");
      const std::string name = Upper(line.substr(0, name_end));
      if (name == "BEGIN") {
        if (++depth == 2) components_.emplace_back();
      } else if (name == "END") {
        if (depth > 0) --depth;
      } else if (depth == 2) {
        // The first line of that name only: an item has one of each.
        components_.back().emplace(name, Edges(line, ValueStart(line, name_end)));
      }
      line.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view physical = text.substr(at, end - at);
      if (physical.ends_with('\r')) physical.remove_suffix(1);
      if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
        line.append(physical.substr(1));
      } else {
        take();
        line = physical;
      }
      at = end + 1;
    }
    take();
  }

  // `value`, as libical gave it, with the blanks that began and ended the first `name` value
  // of the calendar's component number `index` (a libical that kept them is taken at its word).
  [[nodiscard]] std::string Restore(const char* value, std::size_t index,
                                    const std::string& name) const {
    const std::string whole(value);
    if (index >= components_.size()) return whole;
    const auto found = components_[index].find(Upper(name));
    if (found == components_[index].end()) return whole;
    const auto& [leading, trailing] = found->second;
    if (whole.empty()) return leading;  // a value of blanks alone
    const bool kept_front = whole.front() == ' ' || whole.front() == '\t';
    const bool kept_back = whole.back() == ' ' || whole.back() == '\t';
    return (kept_front ? "" : leading) + whole + (kept_back ? "" : trailing);
  }

 private:
  using Blanks = std::pair<std::string, std::string>;  // leading, trailing

  // Where the value begins: after the colon that ends the name and its parameters (a quoted
  // parameter value may hold a colon).
  static std::size_t ValueStart(const std::string& line, std::size_t from) {
    bool quoted = false;
    for (std::size_t i = from; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == ':' && !quoted) return i + 1;
    }
    return line.size();
  }

  static Blanks Edges(const std::string& line, std::size_t value_start) {
    const std::string_view value = std::string_view(line).substr(value_start);
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {std::string(value), std::string(value)};
    const std::size_t last = value.find_last_not_of(" \t");
    return {std::string(value.substr(0, first)), std::string(value.substr(last + 1))};
  }

  static std::string Upper(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }

  std::vector<std::map<std::string, Blanks>> components_;
};

Item ReadItem(icalcomponent* calendar, icalcomponent* component, const ShownZone& shown,
              const ValueBlanks& blanks, std::size_t index) {
  Item item;
  const icalcomponent_kind kind = icalcomponent_isa(component);
  if (const char* uid = icalcomponent_get_uid(component)) {
    item.uid = TextFromICalendar(blanks.Restore(uid, index, "UID"));
  }
  if (icalproperty* summary = icalcomponent_get_first_property(component, ICAL_SUMMARY_PROPERTY)) {
    item.subject =
        TextFromICalendar(blanks.Restore(icalproperty_get_summary(summary), index, "SUMMARY"));
  }
  if (icalproperty* description =
          icalcomponent_get_first_property(component, ICAL_DESCRIPTION_PROPERTY)) {
    item.body = TextFromICalendar(
        blanks.Restore(icalproperty_get_description(description), index, "DESCRIPTION"));
  }
  item.start = DateOf(calendar, component, ICAL_DTSTART_PROPERTY, shown);
  item.end = DateOf(calendar, component, ICAL_DTEND_PROPERTY, shown);
  item.due = DateOf(calendar, component, ICAL_DUE_PROPERTY, shown);
  if (icalproperty* stamp = icalcomponent_get_first_property(component, ICAL_DTSTAMP_PROPERTY)) {
    item.changed_at = IsoFromTime(icalproperty_get_dtstamp(stamp), true);
  }
  item.class_name = kind == ICAL_VEVENT_COMPONENT  ? kAppointmentClass
                    : kind == ICAL_VTODO_COMPONENT ? kTaskClass
                                                   : kNoteClass;
  for (icalproperty* x = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); x;
       x = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(x);
    const char* raw = icalproperty_get_x(x);
    if (!name || !raw) continue;
    std::string value = TextFromICalendar(Unescaped(blanks.Restore(raw, index, name)));
    const std::string_view key = name;
    if (key == "X-HALVORY-CLASS") {
      item.class_name = value;
    } else if (key == "X-HALVORY-START") {
      item.start = DateValue{value, value};
    } else if (key == "X-HALVORY-END") {
      item.end = DateValue{value, value};
    } else if (key == "X-HALVORY-DUE") {
      item.due = DateValue{value, value};
    }
  }
  // A calendar holds only what is on it.
  item.on_calendar = true;
  return item;
}

}  // namespace

void ReadICalendarItems(std::string_view text, const std::function<void(const Item&)>& visit,
                        const TimeZone& shown_in) {
  icalerror_set_errors_are_fatal(0);
  Component calendar(icalparser_parse_string(std::string(text).c_str()));
  if (!calendar) throw std::runtime_error("Cannot read a calendar object: not iCalendar");
  const ShownZone shown(shown_in);
  const ValueBlanks blanks(text);
  std::size_t index = 0;
  for (icalcomponent* component =
           icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT);
       component;
       component = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT), ++index) {
    const icalcomponent_kind kind = icalcomponent_isa(component);
    if (kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VTODO_COMPONENT ||
        kind == ICAL_VJOURNAL_COMPONENT) {
      visit(ReadItem(calendar.get(), component, shown, blanks, index));
    }
  }
}

}  // namespace halvory::ical

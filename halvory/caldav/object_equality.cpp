#include "halvory/caldav/object_equality.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace halvory::caldav {
namespace {

// A date as the wall-clock time it names, without its zone: an item put with floating times
// (or in another zone) is the same item when put again in a zone, and is found, not refused.
std::string WallClock(icalproperty* date) {
  const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(date));
  char text[32];
  std::snprintf(text, sizeof text, "%s:%04d%02d%02dT%02d%02d%02d",
                icalproperty_kind_to_string(icalproperty_isa(date)), time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

bool IsDate(icalproperty_kind kind) {
  return kind == ICAL_DTSTART_PROPERTY || kind == ICAL_DTEND_PROPERTY || kind == ICAL_DUE_PROPERTY;
}

// Each component's properties but DTSTAMP, in order, its zone's VTIMEZONE left out.
std::optional<std::vector<std::string>> Comparable(const std::string& text) {
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  if (!calendar) return std::nullopt;
  std::vector<std::string> lines;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) continue;
    std::vector<std::string> properties;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
      if (icalproperty_isa(p) == ICAL_DTSTAMP_PROPERTY) continue;
      if (IsDate(icalproperty_isa(p))) {
        properties.push_back(WallClock(p));
        continue;
      }
      char* line = icalproperty_as_ical_string_r(p);
      if (line) {
        properties.emplace_back(line);
        icalmemory_free_buffer(line);
      }
    }
    std::sort(properties.begin(), properties.end());
    lines.push_back(std::string("BEGIN:") + icalcomponent_kind_to_string(icalcomponent_isa(c)));
    lines.insert(lines.end(), properties.begin(), properties.end());
  }
  icalcomponent_free(calendar);
  return lines;
}

}  // namespace

bool SameItem(const std::string& held, const std::string& put) {
  const auto comparable = Comparable(held);
  return comparable && comparable == Comparable(put);
}

}  // namespace halvory::caldav

/*
 * Builds one VCALENDAR text from items with libical. Each item becomes a component owned by a
 * unique_ptr, and ownership passes to the calendar once it is added. Dates go from ISO text to the
 * compact form libical parses, and a date libical cannot read fails the whole export with
 * std::runtime_error. The finished calendar is serialized, copied into a std::string and the
 * library's buffer freed.
 */
#include "halvory/cli/ical_export.h"

#include <libical/ical.h>

#include <memory>
#include <stdexcept>

namespace halvory::cli {
namespace {

constexpr const char* kProductId = "-//Halvory stand-in server//halvory export 1.0//EN";

// Lets unique_ptr free a component through libical; a component released into the calendar is no
// longer freed here.
struct ComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// "1997-12-31T08:30:00" (and the UTC "...Z" stamps) in the compact form the library reads.
icaltimetype TimeFromIso(const std::string& iso) {
  // Dashes and colons are dropped: "1997-12-31T08:30:00" becomes "19971231T083000", and a trailing
  // "Z" is kept.
  std::string compact;
  for (char c : iso) {
    if (c != '-' && c != ':') compact += c;
  }
  icaltimetype time = icaltime_from_string(compact.c_str());
  // libical returns the null time for text it cannot read, and that becomes an exception here
  // rather than an empty date in the output.
  if (icaltime_is_null_time(time)) throw std::runtime_error("Cannot export the date " + iso);
  return time;
}

// iCalendar text has one kind of line break.
std::string LineFeedsOnly(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR LF pair and a lone CR each become one LF: "a\r\nb\rc" gives "a\nb\nc".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void AddExtension(icalcomponent* component, const char* name, const std::string& value) {
  icalproperty* property = icalproperty_new_x(value.c_str());
  icalproperty_set_x_name(property, name);
  icalcomponent_add_property(component, property);
}

icalcomponent_kind KindOf(const std::string& class_name) {
  if (class_name == kAppointmentClass) return ICAL_VEVENT_COMPONENT;
  if (class_name == kTaskClass) return ICAL_VTODO_COMPONENT;
  return ICAL_VJOURNAL_COMPONENT;
}

Component ItemComponent(const Item& item) {
  icalcomponent_kind kind = KindOf(item.class_name);
  // Owning the component from the start means a throw from TimeFromIso below frees the partly
  // built component.
  Component component(icalcomponent_new(kind));
  icalcomponent* c = component.get();
  icalcomponent_add_property(c, icalproperty_new_uid(item.uid.c_str()));
  // The item's time of change is the DTSTAMP, so an item whose changed_at is not a date fails the
  // export.
  icalcomponent_add_property(c, icalproperty_new_dtstamp(TimeFromIso(item.changed_at)));
  AddExtension(c, "X-HALVORY-CLASS", item.class_name);
  if (item.subject) icalcomponent_add_property(c, icalproperty_new_summary(item.subject->c_str()));
  if (item.body) {
    icalcomponent_add_property(c, icalproperty_new_description(LineFeedsOnly(*item.body).c_str()));
  }
  if (item.start) {
    icalcomponent_add_property(c, icalproperty_new_dtstart(TimeFromIso(item.start->at)));
  }
  // A date the component kind cannot hold is kept as an extension rather than dropped.
  if (item.end) {
    // Only an event holds DTEND; a to-do or journal entry keeps its end as X-HALVORY-END.
    if (kind == ICAL_VEVENT_COMPONENT) {
      icalcomponent_add_property(c, icalproperty_new_dtend(TimeFromIso(item.end->at)));
    } else {
      AddExtension(c, "X-HALVORY-END", item.end->at);
    }
  }
  if (item.due) {
    // Only a to-do holds DUE.
    if (kind == ICAL_VTODO_COMPONENT) {
      icalcomponent_add_property(c, icalproperty_new_due(TimeFromIso(item.due->at)));
    } else {
      AddExtension(c, "X-HALVORY-DUE", item.due->at);
    }
  }
  return component;
}

}  // namespace

std::string ExportICalendar(const std::vector<Item>& items) {
  // Refuse by return value, never by aborting the process.
  icalerror_set_errors_are_fatal(0);
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProductId));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  for (const Item& item : items) {
    // release() hands the component to the calendar. If ItemComponent throws, the calendar's
    // unique_ptr frees what was added before.
    icalcomponent_add_component(calendar.get(), ItemComponent(item).release());
  }
  // The _r form returns a buffer the caller owns. It is copied into out before
  // icalmemory_free_buffer releases it.
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  if (!text)
    throw std::runtime_error("Cannot write the calendar: " +
                             std::string(icalerror_strerror(icalerrno)));
  std::string out(text);
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace halvory::cli

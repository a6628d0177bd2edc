// Items as one iCalendar object: appointments as events, tasks as to-dos, notes and every other
// class as journal entries; dates as floating local times.
#pragma once

#include <string>
#include <vector>

#include "halvory/store.h"

namespace halvory::cli {

inline constexpr const char* kAppointmentClass = "HV.MESSAGE.APPOINTMENT";
inline constexpr const char* kTaskClass = "HV.MESSAGE.TASK";
inline constexpr const char* kNoteClass = "HV.MESSAGE.NOTE";

// The VCALENDAR text, CR LF line ends. Raises std::runtime_error when the library refuses.
[[nodiscard]] std::string ExportICalendar(const std::vector<Item>& items);

}  // namespace halvory::cli

// The groupware system's message classes: the names the converter adds items by, and the names
// the stand-in server keeps and its export maps.
#pragma once

namespace interchange {

// The message class names, in the groupware system's order.
inline constexpr const char* MessageClassNames[6] = {
    "HV.MESSAGE.APPOINTMENT", "HV.MESSAGE.DOCUMENTREFERENCE",
    "HV.MESSAGE.MAIL",        "HV.MESSAGE.NOTE",
    "HV.MESSAGE.PHONE",       "HV.MESSAGE.TASK",
};

// The classes that the three kinds of record (appointment, note, task) become.
inline constexpr const char* kAppointmentClass = MessageClassNames[0];
inline constexpr const char* kNoteClass = MessageClassNames[3];
inline constexpr const char* kTaskClass = MessageClassNames[5];

}  // namespace interchange

// One calendar however its URL is spelt: the name the UIDs of its items and the migration
// command's journal know it by.
#pragma once

#include <string>
#include <string_view>

namespace halvory::caldav {

// The calendar's path in one spelling: a run of slashes as one, a percent-escape of a
// character that needs none as that character, every other escape in upper case, a slash at
// the end ("/alice//idem%31" is "/alice/idem1/"). Its URL's path is the one the server's own
// answers gave, which discovery keeps, so the root URL and the calendar's URL agree.
[[nodiscard]] std::string CalendarPath(std::string_view calendar_url);

// The calendar among all others: its scheme, its host in lower case with this machine's names
// (localhost, 127.0.0.1, [::1]) as one, "localhost", its port always, and CalendarPath's path:
// "http://localhost:5232/alice/idem1/". A text that is no URL is itself.
[[nodiscard]] std::string CalendarIdentity(std::string_view calendar_url);

}  // namespace halvory::caldav

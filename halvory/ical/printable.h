// Texts made safe for a terminal: what the command prints, and what the iCalendar mapping's
// warnings and the CalDAV store's refusals quote of an item.
#pragma once

#include <string>
#include <string_view>

namespace halvory::ical {

// The text as the terminal may show it: control characters written as escapes (\r, \n, \t,
// \xNN for the other C0 controls and DEL, \u0080 to \u009F for the C1 controls), the format
// characters and the line and paragraph separators too (bidirectional controls, zero-width
// characters, U+FEFF, as \uNNNN or \UNNNNNNNN), a backslash as \\ so that an escape and the
// same characters typed never look alike, and a byte that is not UTF-8 as \xNN. One cell or
// one message stays on one line, and no text can steer, reorder or hide the terminal's text.
[[nodiscard]] std::string Printable(std::string_view text);

}  // namespace halvory::ical

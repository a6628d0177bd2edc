// The date texts that items receive ("12/31/1997 08:30"), read as a local date and time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvory {

struct LocalDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// month/day/year (one or two digits for month and day, one to four for the year), then
// optionally blanks and a 24-hour h:mm or h:mm:ss; without a time it is midnight. Blanks
// (spaces and tabs) around the text are ignored. Nothing when the text is not such a date or
// names one that does not exist.
[[nodiscard]] std::optional<LocalDateTime> ParseDateText(std::string_view text);

// ISO 8601 local form, "YYYY-MM-DDTHH:MM:SS".
[[nodiscard]] std::string ToIso8601(const LocalDateTime& when);

}  // namespace halvory

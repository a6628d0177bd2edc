// Arbitrary bytes as the date text an item receives. A text is a date exactly when it has the
// rule's shape (read here by a regular expression) and names a day and time that exist (asked of
// the standard calendar); a date then reads as the numbers written, and its ISO 8601 form read
// back in the text's own shape gives the same date.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "halvory/date_text.h"

namespace {

using halvory::LocalDateTime;

// month/day/year, then optionally a blank and h:mm or h:mm:ss, a blank before and after.
const std::regex& Shape() {
  static const std::regex shape(
      R"(^ ?([0-9]{1,2})/([0-9]{1,2})/([0-9]{1,4})(?: ([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)? ?$)");
  return shape;
}

// The rule allows blanks (spaces and tabs) only in runs of any length: a run stands for one
// blank, and the regular expression's recursion stays as short as a date is.
std::string OneBlankARun(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (!blank) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

std::optional<LocalDateTime> Model(std::string_view text) {
  const std::string shaped = OneBlankARun(text);
  std::smatch parts;
  if (!std::regex_match(shaped, parts, Shape())) return std::nullopt;
  const auto number = [&parts](std::size_t i) {
    return parts[i].matched ? std::stoi(parts[i].str()) : 0;
  };
  LocalDateTime when{number(3), number(1), number(2), number(4), number(5), number(6)};
  const std::chrono::year_month_day day{std::chrono::year(when.year),
                                        std::chrono::month(static_cast<unsigned>(when.month)),
                                        std::chrono::day(static_cast<unsigned>(when.day))};
  if (when.year < 1 || !day.ok() || when.hour > 23 || when.minute > 59 || when.second > 59) {
    return std::nullopt;
  }
  return when;
}

bool Same(const LocalDateTime& a, const LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<LocalDateTime> parsed = halvory::ParseDateText(text);
  const std::optional<LocalDateTime> expected = Model(text);
  MHC_CHECK(parsed.has_value() == expected.has_value(),
            parsed ? "read as a date, which it is not" : "refused, though it is a date", text);
  if (expected) MHC_CHECK(Same(*parsed, *expected), "other numbers than written", text);
  if (!parsed) return 0;

  const std::string iso = halvory::ToIso8601(*parsed);
  MHC_CHECK(iso.size() == 19, "ISO 8601 form", iso);
  char again[64];
  std::snprintf(again, sizeof again, "%d/%d/%d %d:%02d:%02d", parsed->month, parsed->day,
                parsed->year, parsed->hour, parsed->minute, parsed->second);
  const std::optional<LocalDateTime> reread = halvory::ParseDateText(again);
  MHC_CHECK(reread && halvory::ToIso8601(*reread) == iso, "written again, not the same date",
            again);
  return 0;
}

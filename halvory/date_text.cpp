#include "halvory/date_text.h"

namespace halvory {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads min_digits to max_digits decimal digits from the front of text.
std::optional<int> TakeNumber(std::string_view& text, std::size_t min_digits,
                              std::size_t max_digits) {
  std::size_t count = 0;
  int value = 0;
  while (count < text.size() && count < max_digits && IsDigit(text[count])) {
    value = value * 10 + (text[count] - '0');
    ++count;
  }
  // More digits than allowed is not a shorter number followed by garbage.
  if (count < min_digits || (count < text.size() && IsDigit(text[count]))) return std::nullopt;
  text.remove_prefix(count);
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LocalDateTime> ParseDateText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

  auto month = TakeNumber(text, 1, 2);
  if (!month || !TakeChar(text, '/')) return std::nullopt;
  auto day = TakeNumber(text, 1, 2);
  if (!day || !TakeChar(text, '/')) return std::nullopt;
  auto year = TakeNumber(text, 1, 4);
  if (!year) return std::nullopt;

  LocalDateTime when{*year, *month, *day, 0, 0, 0};
  if (!text.empty()) {
    // The time must stand apart from the year, or "1/2/2005 8:30" and "1/2/20058:30" would blur.
    if (!IsBlank(text.front())) return std::nullopt;
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    auto hour = TakeNumber(text, 1, 2);
    if (!hour || !TakeChar(text, ':')) return std::nullopt;
    auto minute = TakeNumber(text, 2, 2);
    if (!minute) return std::nullopt;
    std::optional<int> second = 0;
    if (TakeChar(text, ':')) second = TakeNumber(text, 2, 2);
    if (!second || !text.empty()) return std::nullopt;
    when.hour = *hour;
    when.minute = *minute;
    when.second = *second;
  }

  // The calendar has no year zero.
  if (when.year < 1 || when.month < 1 || when.month > 12 || when.day < 1 ||
      when.day > DaysInMonth(when.year, when.month) || when.hour > 23 || when.minute > 59 ||
      when.second > 59) {
    return std::nullopt;
  }
  return when;
}

// Written digit by digit: every date of every item passes here, and a formatted print costs
// more than the rest of the put.
std::string ToIso8601(const LocalDateTime& when) {
  std::string text = "0000-00-00T00:00:00";
  const auto put = [&text](std::size_t end, int value, std::size_t digits) {
    for (std::size_t i = 0; i < digits; ++i, value /= 10) {
      text[end - 1 - i] = static_cast<char>('0' + value % 10);
    }
  };
  put(4, when.year, 4);
  put(7, when.month, 2);
  put(10, when.day, 2);
  put(13, when.hour, 2);
  put(16, when.minute, 2);
  put(19, when.second, 2);
  return text;
}

}  // namespace halvory

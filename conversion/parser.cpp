#include <cstdint>
#include <string_view>

#include "conversion/steps.h"

namespace conversion {
namespace {

constexpr std::string_view kSeparator = "\",\"";

constexpr std::string_view kQuote = "\"";

// The working string of the cutting steps: the text from pos to the end. Cutting moves pos,
// so a line of any length is cut in time linear in its length.
class Cutter {
 public:
  explicit Cutter(std::string_view text) : text_(text) {}

  // 1-based position of the first x in the rest, 0 when there is none.
  [[nodiscard]] std::size_t Find(std::string_view x) const {
    std::size_t at = text_.find(x, pos_);
    return at == std::string_view::npos ? 0 : at - pos_ + 1;
  }
  // The characters before the first x; empty when x does not occur.
  [[nodiscard]] std::string_view Before(std::string_view x) const {
    std::size_t found = Find(x);
    return found == 0 ? std::string_view() : text_.substr(pos_, found - 1);
  }
  void Drop(std::size_t n) { pos_ += std::min(n, text_.size() - pos_); }
  // Before(x), then Drop(Find(x) + extra), with one search.
  std::string_view Cut(std::string_view x, std::size_t extra) {
    const std::size_t found = Find(x);
    const std::string_view before = found == 0 ? std::string_view() : text_.substr(pos_, found - 1);
    Drop(found + extra);
    return before;
  }
  [[nodiscard]] std::string_view Rest() const { return text_.substr(pos_); }
  [[nodiscard]] std::size_t Position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsFourDigitYear(std::string_view year) {
  return year.size() == 4 && year.find_first_not_of("0123456789") == std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
  throw IntegerConversionError("'" + text + "' is not a valid integer value");
}

}  // namespace

int StrToInt(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) NotAnInteger(text);

  bool hex = false;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    if (i == text.size()) NotAnInteger(text);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0) NotAnInteger(text);
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFFu) NotAnInteger(text);
    }
    // Eight digits with the top bit set read as a negative number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) NotAnInteger(text);
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') NotAnInteger(text);
    value = value * 10 + (text[i] - '0');
    if (value > (negative ? 2147483648LL : 2147483647LL)) NotAnInteger(text);
  }
  return static_cast<int>(negative ? -value : value);
}

void fixyear(std::string& date) {
  Cutter d(date);
  const std::string_view month = d.Before("/");
  d.Drop(d.Find("/"));
  const std::string_view day = d.Before("/");
  d.Drop(d.Find("/"));
  const std::string_view year = d.Rest();
  // A year that already has its century is kept as it is.
  const char* century = "";
  if (!IsFourDigitYear(year)) century = StrToInt(std::string(year)) <= 38 ? "20" : "19";
  std::string fixed;
  fixed.reserve(month.size() + day.size() + year.size() + 4);
  fixed.append(month).append("/").append(day).append("/").append(century).append(year);
  date = std::move(fixed);
}

void ResetRecord(ProgramState& state) {
  fieldtyp& rec = state.CurRecord;
  rec.Kind = 0;
  for (std::string* text : {&rec.Date, &rec.StartTime, &rec.EndTime, &rec.Subject, &rec.Originator,
                            &rec.People, &rec.Resources, &rec.Notes}) {
    text->clear();
  }
}

void GetFields(ProgramState& state, std::string& line) {
  fieldtyp& rec = state.CurRecord;
  Cutter s(line);

  s.Drop(1);
  rec.Kind = s.Rest().empty() ? '\0' : s.Rest().front();
  s.Drop(4);
  rec.Date.assign(s.Before(kSeparator));
  fixyear(rec.Date);
  s.Drop(s.Find(kQuote) + 2);

  const bool appointment = rec.Kind == 'A';
  const std::string_view start = s.Cut(kQuote, 2);
  rec.StartTime.assign(appointment ? start : "09:00");
  const std::string_view end = s.Cut(kQuote, 2);
  rec.EndTime.assign(appointment ? end : "10:00");

  const std::string_view text = s.Cut(kSeparator, 2);
  std::size_t mark = text.find(BreakMark);
  rec.Subject.assign(text.substr(0, mark));
  if (mark != std::string_view::npos) {
    // The whole text, every mark turned back into a line break.
    rec.Notes.reserve(rec.Notes.size() + text.size() + 16);
    std::size_t from = 0;
    for (; mark != std::string_view::npos; from = mark + 1, mark = text.find(BreakMark, from)) {
      rec.Notes.append(text.substr(from, mark - from)).append("\r\n");
    }
    rec.Notes.append(text.substr(from));
  }

  rec.Originator.assign(s.Cut(kSeparator, 2));
  rec.People.assign(s.Cut(kQuote, 0));
  if (appointment) {
    s.Drop(2);
    rec.Resources.assign(s.Before(kQuote));
  }

  line.erase(0, s.Position());
}

}  // namespace conversion

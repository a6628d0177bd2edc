// Arbitrary bytes as record lines for GetFields (with the century fix). Each field must match a
// plain copy-and-delete reading of the record layout, every cut field must come from the line,
// the notes must give the text field back, and a conversion error must name the year as the
// integer conversion does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/steps.h"
#include "fuzz/check.h"

namespace {

using conversion::BreakMark;
using conversion::fieldtyp;

// The layout read the slow way: find, copy, delete from the front, one field after another.
class Rest {
 public:
  explicit Rest(std::string_view line) : s_(line) {}
  [[nodiscard]] std::size_t Pos(std::string_view x) const {
    std::size_t at = s_.find(x);
    return at == std::string::npos ? 0 : at + 1;
  }
  [[nodiscard]] std::string Before(std::string_view x) const {
    std::size_t at = Pos(x);
    return at == 0 ? std::string() : s_.substr(0, at - 1);
  }
  void Delete(std::size_t n) { s_.erase(0, n); }
  [[nodiscard]] const std::string& Text() const { return s_; }

 private:
  std::string s_;
};

enum class Validity { kValid, kInvalid, kUnknown };

struct YearReading {
  Validity validity = Validity::kUnknown;
  long long value = 0;
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// What the integer conversion must make of a year text, for the forms whose reading is plain:
// blanks then a signed decimal number, or blanks then a $ / x / 0x hexadecimal number; and texts
// that cannot be a number of any form. Other texts are left to the engine.
YearReading ReadYear(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return {Validity::kInvalid};
  if (text.find_first_not_of(" +-$xX0123456789abcdefABCDEF") != std::string_view::npos) {
    return {Validity::kInvalid};
  }
  std::string_view rest = text.substr(i);
  bool negative = false;
  std::string_view digits = rest;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned long long value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 2147483648ULL) return {Validity::kInvalid};
    }
    if (!negative && value == 2147483648ULL) return {Validity::kInvalid};
    return {Validity::kValid,
            negative ? -static_cast<long long>(value) : static_cast<long long>(value)};
  }
  std::string_view hex = rest;
  if (hex.starts_with("0x") || hex.starts_with("0X")) {
    hex.remove_prefix(2);
  } else if (hex.starts_with("$") || hex.starts_with("x") || hex.starts_with("X")) {
    hex.remove_prefix(1);
  } else {
    return {};
  }
  if (hex.empty()) return {Validity::kInvalid};
  unsigned long long value = 0;
  for (char c : hex) {
    if (!IsHexDigit(c)) return {};
    value = value * 16 + HexValue(c);
    if (value > 0xFFFFFFFFULL) return {Validity::kInvalid};
  }
  // Eight digits with the top bit set are a negative number.
  return {Validity::kValid, static_cast<std::int32_t>(static_cast<std::uint32_t>(value))};
}

std::string IntegerErrorText(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid integer value";
}

bool HasLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string Collapse(std::string_view notes) {
  std::string text;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes.substr(i, 2) == "\r\n") {
      text += BreakMark;
      ++i;
    } else {
      text += notes[i];
    }
  }
  return text;
}

void CheckCutField(std::string_view line, std::string_view name, const std::string& field) {
  MHC_CHECK(line.find(field) != std::string_view::npos, name, field);
}

void CheckLine(std::string_view input) {
  // The model's reading of the line.
  Rest s(input);
  s.Delete(1);
  const char kind = s.Text().empty() ? '\0' : s.Text().front();
  s.Delete(4);
  const std::string raw_date = s.Before("\",\"");
  Rest d(raw_date);
  const std::string month = d.Before("/");
  d.Delete(d.Pos("/"));
  const std::string day = d.Before("/");
  d.Delete(d.Pos("/"));
  const std::string year = d.Text();
  const bool four_digits =
      year.size() == 4 && year.find_first_not_of("0123456789") == std::string::npos;
  const YearReading reading = four_digits ? YearReading{Validity::kValid} : ReadYear(year);

  conversion::ProgramState state;
  std::string line(input);
  try {
    conversion::GetFields(state, line);
  } catch (const conversion::IntegerConversionError& error) {
    MHC_CHECK(!four_digits && reading.validity != Validity::kValid, "error for a valid year", year);
    // The text travels as a C string: a NUL in the year ends it there.
    const std::string expected = IntegerErrorText(year);
    MHC_CHECK(error.what() == expected.substr(0, expected.find('\0')), "error text", error.what());
    return;
  }
  MHC_CHECK(reading.validity != Validity::kInvalid, "no error for an invalid year", year);
  const fieldtyp& got = state.CurRecord;

  std::string date = month + "/" + day + "/";
  if (!four_digits) {
    const long long value =
        reading.validity == Validity::kValid ? reading.value : conversion::StrToInt(year);
    date += value <= 38 ? "20" : "19";
  }
  date += year;
  s.Delete(s.Pos("\"") + 2);
  const bool appointment = kind == 'A';
  const std::string start = appointment ? s.Before("\"") : "09:00";
  s.Delete(s.Pos("\"") + 2);
  const std::string end = appointment ? s.Before("\"") : "10:00";
  s.Delete(s.Pos("\"") + 2);
  const std::string text = s.Before("\",\"");
  s.Delete(s.Pos("\",\"") + 2);
  const std::string originator = s.Before("\",\"");
  s.Delete(s.Pos("\",\"") + 2);
  const std::string people = s.Before("\"");
  s.Delete(s.Pos("\""));
  std::string resources;
  if (appointment) {
    s.Delete(2);
    resources = s.Before("\"");
  }

  // Properties that need no model.
  MHC_CHECK(got.Kind == (input.size() >= 2 ? input[1] : '\0'), "kind", std::string(1, got.Kind));
  if (appointment) {
    CheckCutField(input, "start time", got.StartTime);
    CheckCutField(input, "end time", got.EndTime);
  } else {
    MHC_CHECK(got.StartTime == "09:00" && got.EndTime == "10:00", "fixed times", got.StartTime);
    MHC_CHECK(got.Resources.empty(), "resources of a non-appointment", got.Resources);
  }
  CheckCutField(input, "subject", got.Subject);
  CheckCutField(input, "originator", got.Originator);
  CheckCutField(input, "people", got.People);
  CheckCutField(input, "resources", got.Resources);
  MHC_CHECK(got.Subject.find(BreakMark) == std::string::npos, "mark in the subject", got.Subject);
  if (got.Notes.empty()) {
    MHC_CHECK(got.Subject == text, "subject of a one-line text", got.Subject);
  } else {
    MHC_CHECK(got.Notes.starts_with(got.Subject + "\r\n"), "notes begin with the subject",
              got.Notes);
    if (!HasLineEnd(input)) {
      MHC_CHECK(Collapse(got.Notes) == text, "notes give the text back", got.Notes);
      CheckCutField(input, "collapsed notes", Collapse(got.Notes));
    }
  }
  MHC_CHECK(input.ends_with(line), "unparsed tail", line);

  // The model, field by field.
  MHC_CHECK(got.Date == date, "date", got.Date);
  MHC_CHECK(got.StartTime == start, "start time", got.StartTime);
  MHC_CHECK(got.EndTime == end, "end time", got.EndTime);
  std::string notes;
  if (text.find(BreakMark) != std::string::npos) {
    for (char c : text) {
      if (c == BreakMark) {
        notes += "\r\n";
      } else {
        notes += c;
      }
    }
  }
  MHC_CHECK(got.Subject == text.substr(0, text.find(BreakMark)), "subject", got.Subject);
  MHC_CHECK(got.Notes == notes, "notes", got.Notes);
  MHC_CHECK(got.Originator == originator, "originator", got.Originator);
  MHC_CHECK(got.People == people, "people", got.People);
  MHC_CHECK(got.Resources == resources, "resources", got.Resources);
  MHC_CHECK(line == s.Text(), "tail", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckLine(input);
  // The lines the import reader would hand over, when the input holds line ends.
  if (!HasLineEnd(input)) return 0;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t stop = input.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) stop = input.size();
    CheckLine(input.substr(start, stop - start));
    if (stop < input.size() && input[stop] == '\r' && stop + 1 < input.size() &&
        input[stop + 1] == '\n') {
      ++stop;
    }
    start = stop + 1;
  }
  return 0;
}

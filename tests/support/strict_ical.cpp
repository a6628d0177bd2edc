/*
 * Parses an iCalendar file under strict rules, throwing Refused at the first line or value that
 * breaks one. Unfold checks each physical line's endings, length, UTF-8 and control characters,
 * then joins continuation lines. ReadStrictly splits each logical line into name and value and
 * tracks BEGIN and END on a stack. It keeps the properties of VEVENT, VTODO and VJOURNAL
 * components at depth two, passing dates through Date and other values through Unescape and then
 * ItemText. CheckRules runs last over the finished components.
 */
#include "tests/support/strict_ical.h"

#include <utf8proc.h>

#include <cstdio>
#include <set>

namespace testing_ical {
namespace {

const std::set<std::string, std::less<>> kDates = {"DTSTART", "DTEND", "DUE", "DTSTAMP"};
const std::set<std::string, std::less<>> kComponents = {"VEVENT", "VTODO", "VJOURNAL"};
// The RFC 5545 limit for a physical line, counted in octets without its CR LF.
constexpr std::size_t kLineOctets = 75;

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Control characters, DEL, backslash and quote are written as \xHH, e.g. a tab as \x09, so a
    // message stays on one line and cannot be misread.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The character at the front of valid UTF-8 text, and its length in octets.
std::pair<utf8proc_int32_t, std::size_t> NextCharacter(std::string_view text) {
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                       static_cast<utf8proc_ssize_t>(text.size()), &c);
  // A negative length from utf8proc_iterate (an invalid sequence) and zero (empty input) both come
  // back as length 0, which callers treat as not UTF-8.
  if (length <= 0) return {-1, 0};
  return {c, static_cast<std::size_t>(length)};
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = NextCharacter(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void Append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// The logical lines: folds undone, after every check a physical line must pass.
std::vector<std::string> Unfold(std::string_view file) {
  if (!file.ends_with("\r\n")) throw Refused("the file does not end with CR LF");
  // The whole file is first checked for a lone CR or a lone LF, so the split below can take every
  // CR LF as a line end.
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r' && (i + 1 == file.size() || file[i + 1] != '\n')) {
      throw Refused("a CR not followed by LF at octet " + std::to_string(i));
    }
    if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) {
      throw Refused("an LF without its CR at octet " + std::to_string(i));
    }
  }
  std::vector<std::string> logical;
  std::size_t number = 0;
  // Dropping the final CR LF first keeps the split from producing an empty last line.
  for (std::string_view rest = file.substr(0, file.size() - 2);;) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view physical = rest.substr(0, end);
    const std::string where = "line " + std::to_string(++number);
    if (physical.size() > kLineOctets) {
      throw Refused(where + " is " + std::to_string(physical.size()) + " octets long");
    }
    // Each physical line must be UTF-8 by itself, so a fold that splits a multi-octet character is
    // refused.
    if (!IsUtf8(physical)) throw Refused(where + " is not UTF-8 on its own");
    for (unsigned char c : physical) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        throw Refused(where + " holds a control character: " + Quoted(physical));
      }
    }
    // One leading space or tab is dropped and the rest is joined on, e.g. "SUMMARY:ab" then " c"
    // gives "SUMMARY:abc".
    if (physical.starts_with(' ') || physical.starts_with('\t')) {
      if (logical.empty()) throw Refused("the file starts with a continuation line");
      logical.back().append(physical.substr(1));
    } else if (physical.empty()) {
      throw Refused(where + " is empty");
    } else {
      logical.emplace_back(physical);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return logical;
}

std::string Unescape(std::string_view value, const std::string& where, bool separators_allowed) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      // Only a backslash followed by a backslash, semicolon, comma, n or N is accepted; a lone
      // backslash at the very end is refused too.
      if (i + 1 >= value.size() ||
          std::string_view("\\;,nN").find(value[i + 1]) == std::string_view::npos) {
        throw Refused(where + ": an escape RFC 5545 does not have: " + Quoted(value.substr(i, 2)));
      }
      ++i;
      // Both n and N become a newline, which ItemText later turns into CR LF; e.g. a\,b becomes
      // a,b.
      out += value[i] == 'n' || value[i] == 'N' ? '\n' : value[i];
    } else if ((c == ';' || c == ',') && !separators_allowed) {
      throw Refused(where + ": an unescaped " + std::string(1, c) + " in a TEXT value");
    } else {
      out += c;
    }
  }
  return out;
}

// The item's own text from a TEXT value (the export's rule, read backwards).
std::string ItemText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto [c, length] = NextCharacter(text);
    text.remove_prefix(length);
    // 0x2426 keeps the character after it unchanged, so the item's own 0x2400 survives; when
    // 0x2426 is the last character, it is kept as itself.
    if (c == 0x2426 && !text.empty()) {
      std::tie(c, length) = NextCharacter(text);
      text.remove_prefix(length);
      Append(out, c);
    } else if (c >= 0x2400 && c <= 0x241F) {
      out += static_cast<char>(c - 0x2400);
    } else if (c == 0x2421) {
      out += '\x7F';
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      Append(out, c);
    }
  }
  return out;
}

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::string Date(std::string_view value, const std::string& where) {
  constexpr std::string_view kShape = "ddddddddTdddddd";
  // The value must be exactly 15 characters, or 16 with a trailing Z, with digits everywhere
  // except the T at index 8.
  const bool utc = value.size() == kShape.size() + 1 && value.back() == 'Z';
  bool shaped = value.size() == kShape.size() + (utc ? 1 : 0);
  for (std::size_t i = 0; shaped && i < kShape.size(); ++i) {
    shaped = kShape[i] == 'd' ? value[i] >= '0' && value[i] <= '9' : value[i] == kShape[i];
  }
  if (!shaped) throw Refused(where + ": not a DATE-TIME: " + Quoted(value));
  const auto number = [value](std::size_t at, std::size_t digits) {
    return std::stoi(std::string(value.substr(at, digits)));
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The bool adds one day to February in a leap year; hours must stay below 24 and minutes and
  // seconds below 60, so a second of 60 and year 0 are both refused.
  const bool exists = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
                      day <= kDays[month - 1] + (month == 2 && IsLeapYear(year)) &&
                      number(9, 2) < 24 && number(11, 2) < 60 && number(13, 2) < 60;
  if (!exists) throw Refused(where + ": no such date and time: " + Quoted(value));
  char iso[32];
  // The fixed-width result with dashes and colons lets CheckRules order two values by plain string
  // comparison.
  std::snprintf(iso, sizeof iso, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s%s", value.data(), value.data() + 4,
                value.data() + 6, value.data() + 9, value.data() + 11, value.data() + 13,
                utc ? "Z" : "");
  return iso;
}

void CheckRules(const std::vector<Component>& components) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Component& c = components[i];
    const std::string where = "component " + std::to_string(i + 1) + " (" + c.kind + ")";
    const auto has = [&c](const char* name) { return c.properties.contains(name); };
    for (const char* needed : {"UID", "DTSTAMP"}) {
      if (!has(needed)) throw Refused(where + " has no " + needed);
    }
    if (c.kind == "VEVENT" && !has("DTSTART")) throw Refused(where + ": an event without DTSTART");
    if (c.kind != "VEVENT" && has("DTEND")) throw Refused(where + ": DTEND outside an event");
    if (c.kind != "VTODO" && has("DUE")) throw Refused(where + ": DUE outside a to-do");
    // DTEND and DUE must come strictly after DTSTART by comparison of the ISO strings from Date,
    // so an equal value is refused.
    for (const char* later : {"DTEND", "DUE"}) {
      if (has(later) && has("DTSTART") && !(c.properties.at(later) > c.properties.at("DTSTART"))) {
        throw Refused(where + ": " + later + " is not after DTSTART");
      }
    }
  }
}

bool IsNameCharacter(char c) {
  // Letters, digits and hyphen, the characters a property name may contain.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Upper-casing is ASCII-only, so "Summary" and "SUMMARY" name the same property.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// GoogleTest calls PrintTo to show a Component in a failure message.
void PrintTo(const Component& c, std::ostream* os) {
  *os << c.kind << " {";
  for (const auto& [name, value] : c.properties) *os << " " << name << "=" << Quoted(value);
  *os << " }";
}

std::vector<Component> ReadStrictly(std::string_view file) {
  std::vector<Component> components;
  std::vector<std::string> open;
  for (const std::string& line : Unfold(file)) {
    std::size_t at = 0;
    while (at < line.size() && IsNameCharacter(line[at])) ++at;
    const std::string name = Upper(std::string_view(line).substr(0, at));
    const std::size_t colon = line.find(':', at);
    // The name runs up to the first character outside IsNameCharacter; it must be non-empty and be
    // followed by the colon or by a semicolon, and a semicolon starts a parameter, which the next
    // check refuses.
    if (at == 0 || colon == std::string::npos || (colon != at && line[at] != ';')) {
      throw Refused("not a content line: " + Quoted(line));
    }
    if (colon != at) throw Refused("a parameter the export does not write: " + Quoted(line));
    const std::string_view value = std::string_view(line).substr(colon + 1);
    if (name == "BEGIN") {
      open.emplace_back(value);
      // Every BEGIN is pushed so its END can be matched, but only the three kinds in kComponents
      // start a Component.
      if (kComponents.contains(value)) components.push_back({std::string(value), {}});
      continue;
    }
    if (name == "END") {
      if (open.empty() || open.back() != value) {
        throw Refused("END:" + std::string(value) + " does not close what was begun");
      }
      open.pop_back();
      continue;
    }
    // Only the properties of the calendar's own components; none of the export's nest deeper.
    if (open.size() != 2 || !kComponents.contains(open.back())) continue;
    std::map<std::string, std::string>& properties = components.back().properties;
    // Components are numbered from 1 here, the same way CheckRules numbers them.
    const std::string where = "component " + std::to_string(components.size()) + " " + name;
    if (properties.contains(name)) throw Refused(name + " twice in one component");
    // An X- property's type is unknown to a reader, so ; and , may stand unescaped in it.
    properties[name] = kDates.contains(name)
                           ? Date(value, where)
                           : ItemText(Unescape(value, where, name.starts_with("X-")));
  }
  // An unclosed BEGIN is reported by the innermost kind still open; CheckRules runs only on a
  // fully nested file.
  if (!open.empty()) throw Refused("components left open: " + open.back());
  CheckRules(components);
  return components;
}

}  // namespace testing_ical

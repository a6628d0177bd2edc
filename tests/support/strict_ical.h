// A strict reader of the calendars that halvory export writes: it refuses what RFC 5545 does not
// allow, or what the export never writes, rather than guessing, and gives back each component's
// values as the item's own bytes.
#pragma once

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_ical {

// One component as the reader found it: each property's value, text as the item's own bytes
// (read back by the export's rule: U+2426 and the character after it is that character, a
// Control Picture is its control, a line break is CR LF), a date as YYYY-MM-DDTHH:MM:SS with a Z
// when it is UTC.
struct Component {
  std::string kind;
  std::map<std::string, std::string> properties;
  bool operator==(const Component&) const = default;
  friend void PrintTo(const Component& c, std::ostream* os);
};

// Why a calendar was refused.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The components of the file's bytes, in order. Raises Refused for: a line end other than CR LF
// or a file that does not end with one; a physical line over 75 octets or not UTF-8 on its own
// (a fold inside a character); a control character other than a tab; an empty line; an escape
// RFC 5545 does not have, or a bare comma or semicolon in a TEXT value; a date that is not a
// DATE-TIME that exists; a parameter; a property twice in one component; components that do not
// nest; and a component RFC 5545 does not allow (no UID or DTSTAMP, an event without a start, an
// end or a due date not after the start or where the kind has none).
[[nodiscard]] std::vector<Component> ReadStrictly(std::string_view file);

}  // namespace testing_ical

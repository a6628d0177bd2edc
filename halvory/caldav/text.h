// The small text rules the CalDAV store's files share: blanks around a text, case, hex digits.
#pragma once

#include <string>
#include <string_view>

namespace halvory::caldav {

// The text without the blanks, tabs and line ends at either end: XML's blanks around an href or
// a status, HTTP's around a header value, the settings file's around a key or value.
[[nodiscard]] std::string WithoutBlanks(std::string_view text);

// The text with ASCII's capitals in lower case: schemes and host names, which are the same in
// any case.
[[nodiscard]] std::string AsciiLower(std::string text);
// Whether the two are the same text but for ASCII's case: header names, netrc host names.
[[nodiscard]] bool SameInAnyCase(std::string_view a, std::string_view b);

// Lower case for the UIDs; upper case for a percent-escape, as RFC 3986 normalises it.
enum class HexCase { kLower, kUpper };
// Appends the byte's two hex digits.
void AppendHex(std::string& out, unsigned char byte, HexCase letters);

}  // namespace halvory::caldav

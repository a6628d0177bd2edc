// Automation strings are wide; the converter's text is 8-bit in the system code page (on POSIX,
// the character set of the current locale; Windows-1252 where the locale names none, as the C
// and POSIX locales do).
#pragma once

#include <string>
#include <string_view>

namespace groupware {

// A byte that does not decode in the code page stands for a character of its own, so no input
// byte is ever lost: in a UTF-8 locale its Windows-1252 character, where exports come from;
// otherwise (and for the five bytes Windows-1252 leaves unassigned) the character of its value.
[[nodiscard]] std::u16string ToWide(std::string_view text);

// A character the code page cannot hold becomes '?'.
[[nodiscard]] std::string FromWide(std::u16string_view text);

}  // namespace groupware

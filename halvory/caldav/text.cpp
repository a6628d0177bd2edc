/*
 * Trims blanks, folds case and writes hex digits, touching only ASCII bytes, so UTF-8 text passes
 * through unchanged.
 */
#include "halvory/caldav/text.h"

namespace halvory::caldav {

std::string WithoutBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  // An empty or all-blank text gives an empty string; otherwise a last non-blank exists at or
  // after first, so "  ab \n" gives first 2, last 3, length 2, "ab".
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool SameInAnyCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so texts of different lengths return false without making lower-case
  // copies.
  return a.size() == b.size() && AsciiLower(std::string(a)) == AsciiLower(std::string(b));
}

void AppendHex(std::string& out, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  // High half first, then low: byte 0x3f gives "3f" or "3F".
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

}  // namespace halvory::caldav

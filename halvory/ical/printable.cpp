/*
 * Decodes the text one UTF-8 character at a time and writes each character that could break the
 * line or steer the terminal as a backslash escape. Every other character is copied byte for byte.
 */
#include "halvory/ical/printable.h"

#include <utf8proc.h>

#include <cstdio>
#include <optional>

#include "interchange/utf8.h"

namespace halvory::ical {
namespace {

// Text that reorders, hides or breaks the text around it.
bool IsEscaped(char32_t code) {
  // The C0 controls and DEL never get here, since Printable escapes them first. So from category
  // Cc only the C1 controls arrive, beside the format characters (Cf) and the line and paragraph
  // separators.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::optional<interchange::Utf8Char> next = interchange::DecodeUtf8(text.substr(i));
    if (!next) {
      // Only the one byte that starts no valid sequence is escaped, and decoding resumes at the
      // next byte, so the valid characters after it are kept.
      escape("\\x%02X", static_cast<unsigned char>(text[i]));  // not UTF-8: never sent raw
      ++i;
      continue;
    }
    char32_t code = next->code;
    if (code == '\r') {
      out += "\\r";
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\\') {
      out += "\\\\";
    } else if (code < 0x20 || code == 0x7F) {
      escape("\\x%02X", static_cast<unsigned>(code));
    } else if (IsEscaped(code)) {
      escape(code > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(code));
    } else {
      out.append(text.substr(i, next->length));
    }
    i += next->length;
  }
  return out;
}

}  // namespace halvory::ical

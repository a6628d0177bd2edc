#include "interchange/json_string.h"

#include <optional>

#include "interchange/utf8.h"

namespace interchange {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  out += '"';
  std::size_t plain = 0;  // the start of the bytes that go in as they are
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      if (const std::optional<Utf8Char> next = DecodeUtf8(text.substr(at))) {
        at += next->length;
        continue;
      }
      out.append(text, plain, at - plain);
      out += kReplacement;
      plain = ++at;
      continue;
    }
    // DEL is allowed raw, but escaped like the controls so that no line can steer a terminal.
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F) {
      ++at;
      continue;
    }
    out.append(text, plain, at - plain);
    plain = ++at;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
  }
  out.append(text, plain);
  out += '"';
}

}  // namespace interchange

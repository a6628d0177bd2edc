#include "interchange/json_string.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "interchange/utf8.h"

namespace interchange {
namespace {

// Each byte that is no part of valid UTF-8 as U+FFFD, so the library never meets one.
std::string ValidUtf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string valid;
  valid.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      valid += text[at++];
    } else if (const std::optional<Utf8Char> next = DecodeUtf8(text.substr(at))) {
      valid.append(text, at, next->length);
      at += next->length;
    } else {
      valid += kReplacement;
      ++at;
    }
  }
  return valid;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  const std::string written = nlohmann::json(ValidUtf8(text)).dump();
  // DEL is allowed raw, but escaped like the controls so that no line can steer a terminal.
  for (const char c : written) {
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
}

}  // namespace interchange

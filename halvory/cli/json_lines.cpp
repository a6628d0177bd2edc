#include "halvory/cli/json_lines.h"

#include <cstdio>

#include "halvory/utf.h"

namespace halvory::cli {

std::string JsonString(std::string_view text) {
  std::string valid = ToUtf8(ToUtf16(text));
  std::string out = "\"";
  for (char c : valid) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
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
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string ItemJson(const Item& item) {
  std::string out = "{\"class\":" + JsonString(item.class_name);
  auto add = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out += std::string(",\"") + key + "\":" + JsonString(*value);
  };
  auto text = [](const std::optional<DateValue>& date) -> std::optional<std::string> {
    return date ? std::optional(date->text) : std::nullopt;
  };
  auto at = [](const std::optional<DateValue>& date) -> std::optional<std::string> {
    return date ? std::optional(date->at) : std::nullopt;
  };
  add("subject", item.subject);
  add("start", text(item.start));
  add("end", text(item.end));
  add("due", text(item.due));
  add("start_at", at(item.start));
  add("end_at", at(item.end));
  add("due_at", at(item.due));
  add("body", item.body);
  out += ",\"on_calendar\":";
  out += item.on_calendar ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace halvory::cli

#include "halvory/cli/json_lines.h"

#include <nlohmann/json.hpp>

#include "halvory/utf.h"

namespace halvory::cli {
namespace {

using Json = nlohmann::ordered_json;

// Anything that is not UTF-8 as U+FFFD, so every line is valid JSON.
std::string Valid(std::string_view text) { return ToUtf8(ToUtf16(text)); }

// DEL, which JSON allows raw, escaped like the other controls so that no line can steer a
// terminal it is shown on; outside strings JSON has no such byte.
std::string Line(const Json& object) {
  std::string dumped = object.dump();
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ItemJson(const Item& item) {
  Json object;
  object["class"] = Valid(item.class_name);
  auto add = [&object](const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = Valid(*value);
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
  object["on_calendar"] = item.on_calendar;
  return Line(object);
}

std::string AccountJson(const AccountSummary& summary) {
  Json object;
  object["name"] = Valid(summary.account.name);
  object["kind"] = summary.account.kind == AccountKind::kUser ? "user" : "resource";
  Json proxies = Json::array();
  for (const std::string& user : summary.proxies) proxies.push_back(Valid(user));
  object["grants_proxy_access_to"] = std::move(proxies);
  if (summary.signed_in_at) object["last_sign_in"] = Valid(*summary.signed_in_at);
  return Line(object);
}

}  // namespace halvory::cli

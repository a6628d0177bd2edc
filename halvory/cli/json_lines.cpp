/*
 * Writes items and accounts as single-line JSON objects. JsonObject appends to one string: it
 * opens with "{", each member adds a comma where needed and a quoted key and value, and Line
 * closes it. ItemJson and AccountJson fix the key order.
 */
#include "halvory/cli/json_lines.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/json_string.h"

namespace halvory::cli {
namespace {

// One object's members, written in the order they are added.
class JsonObject {
 public:
  // text_ starting as "{" lets Key tell the first member by size alone.
  JsonObject() { text_ += '{'; }
  void Text(std::string_view key, std::string_view value) {
    Key(key);
    interchange::AppendJsonString(text_, value);
  }
  // A value never set has no key.
  void TextIfSet(std::string_view key, const std::optional<std::string>& value) {
    if (value) Text(key, *value);
  }
  void Flag(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
  }
  void Texts(std::string_view key, const std::vector<std::string>& values) {
    Key(key);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += ',';
      interchange::AppendJsonString(text_, values[i]);
    }
    text_ += ']';
  }
  // Rvalue-qualified: the text is moved out, so the object is spent after Line.
  [[nodiscard]] std::string Line() && { return std::move(text_) + '}'; }

 private:
  void Key(std::string_view key) {
    // A size of 1 means only "{" is written, so no comma goes before the first key.
    if (text_.size() > 1) text_ += ',';
    interchange::AppendJsonString(text_, key);
    text_ += ':';
  }
  std::string text_;
};

std::optional<std::string> DateText(const std::optional<DateValue>& date) {
  return date ? std::optional(date->text) : std::nullopt;
}

std::optional<std::string> At(const std::optional<DateValue>& date) {
  return date ? std::optional(date->at) : std::nullopt;
}

std::optional<std::string> Zone(const std::optional<DateValue>& date) {
  // An empty zone counts as unset, so that date gets no *_zone key.
  return date && !date->zone.empty() ? std::optional(date->zone) : std::nullopt;
}

}  // namespace

std::string ItemJson(const Item& item) {
  JsonObject object;
  object.Text("class", item.class_name);
  object.TextIfSet("subject", item.subject);
  object.TextIfSet("start", DateText(item.start));
  object.TextIfSet("end", DateText(item.end));
  object.TextIfSet("due", DateText(item.due));
  object.TextIfSet("start_at", At(item.start));
  object.TextIfSet("end_at", At(item.end));
  object.TextIfSet("due_at", At(item.due));
  object.TextIfSet("start_zone", Zone(item.start));
  object.TextIfSet("end_zone", Zone(item.end));
  object.TextIfSet("due_zone", Zone(item.due));
  object.TextIfSet("body", item.body);
  // on_calendar is written for every item, true or false.
  object.Flag("on_calendar", item.on_calendar);
  return std::move(object).Line();
}

std::string AccountJson(const AccountSummary& summary) {
  JsonObject object;
  object.Text("name", summary.account.name);
  object.Text("kind", summary.account.kind == AccountKind::kUser ? "user" : "resource");
  // The list is always written, as [] when there are no proxies.
  object.Texts("grants_proxy_access_to", summary.proxies);
  object.TextIfSet("last_sign_in", summary.signed_in_at);
  return std::move(object).Line();
}

}  // namespace halvory::cli

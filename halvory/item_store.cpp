// What both stores say alike, said once.
#include "halvory/item_store.h"

#include <algorithm>

namespace halvory {

std::string ShownName(std::string_view name) {
  // Error texts lose their trailing blanks on the way to the user, so a name they would change
  // is shown in quotes.
  bool plain = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
               std::none_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return plain ? std::string(name) : '"' + std::string(name) + '"';
}

std::string NoAccountText(std::string_view name) { return "No account named " + ShownName(name); }

std::string NoProxyAccessText(std::string_view name) {
  return "No proxy access to " + ShownName(name);
}

std::string ItemCount(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

std::string HoldingText(std::string_view holder, std::int64_t count) {
  return std::string(holder) + " holds " + ItemCount(count) + " of this run";
}

std::string UtcText(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void ItemStore::EndSession() noexcept {
  try {
    Rest();
  } catch (const std::exception&) {
    // Nobody is left to tell: the converter has rested before its last box.
  }
  Ended();
}

void ItemStore::RefuseItems(const std::string& reason) const {
  throw StoreError(reason + "; " + HeldText());
}

}  // namespace halvory

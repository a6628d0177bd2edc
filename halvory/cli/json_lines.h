// Items as JSON lines: one object per item, keys in a fixed order.
#pragma once

#include <string>
#include <string_view>

#include "halvory/store.h"

namespace halvory::cli {

// A JSON string literal, quotes included; control characters as escapes, and anything that is
// not UTF-8 as U+FFFD, so every line is valid JSON.
[[nodiscard]] std::string JsonString(std::string_view text);

// class, subject, start, end, due, start_at, end_at, due_at, body, on_calendar; a text or date
// that was never set has no key.
[[nodiscard]] std::string ItemJson(const Item& item);

}  // namespace halvory::cli

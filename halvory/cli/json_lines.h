// Items and accounts as JSON Lines: one object per line, keys in a fixed order.
#pragma once

#include <string>

#include "halvory/item_store.h"

namespace halvory::cli {

// class, subject, start, end, due, start_at, end_at, due_at, body, on_calendar; a text or date
// that was never set has no key.
[[nodiscard]] std::string ItemJson(const Item& item);

// name, kind ("user" or "resource"), grants_proxy_access_to (the users' names),
// last_sign_in (absent when never).
[[nodiscard]] std::string AccountJson(const AccountSummary& summary);

}  // namespace halvory::cli

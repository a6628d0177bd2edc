// The UIDs the puts give items: made from the calendar, the item's content and its ordinal among
// identical items, so the same export converted again finds its items (412) instead of doubling
// them, whoever converts it and however the calendar's URL is spelt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "halvory/caldav/calendar.h"
#include "halvory/item_store.h"

namespace halvory::caldav {

// The UID of the n-th (from 1) item of this content in a calendar: the hex of the first 128
// bits of SHA-256 over the calendar's path as its server names it (CalendarPath), the content
// and n, "@halvory" after; the same however the calendar's URL was spelt.
[[nodiscard]] std::string ItemUid(const Calendar& calendar, const Item& item, std::size_t ordinal);
// The UID the same item was given before UIDs were made from the server's name for the
// calendar: from the calendar's URL as the session spells it. A calendar that holds the
// session's first item under it is given such UIDs (the puts of Session find them there).
[[nodiscard]] std::string UrlSpeltItemUid(std::string_view calendar_url, const Item& item,
                                          std::size_t ordinal);
// The UID of the n-th item of this content (ItemContent) in the calendar of calendar_key: its
// CalendarPath, or for a calendar of the earlier names its URL as the session spells it.
[[nodiscard]] std::string ContentUid(std::string_view calendar_key, std::string_view content,
                                     std::size_t ordinal);
// What the UID is made of: the item's class and every text and date it was given.
[[nodiscard]] std::string ItemContent(const Item& item);

// The SHA-256 digest of the bytes, raw (32 bytes).
[[nodiscard]] std::string Sha256(std::string_view bytes);

}  // namespace halvory::caldav

// Whether the object a server holds under an item's UID is that item: a 412 answer is the item
// found there only when it is, whatever the server did to its lines.
#pragma once

#include <string>

namespace halvory::caldav {

// Two calendar objects are the same item when libical reads the same properties in each
// component, DTSTAMP (the time each was written) aside, dates as the wall-clock times they name:
// however a server folded or ordered the lines, and whichever zone a date was put in. Text that
// libical cannot read is no item.
[[nodiscard]] bool SameItem(const std::string& held, const std::string& put);

}  // namespace halvory::caldav

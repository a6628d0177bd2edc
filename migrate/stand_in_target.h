// The stand-in's targets read for the command: its SQLite store by content, a CalDAV calendar
// by UID.
#pragma once

#include "migrate/target.h"

namespace migrate {

// Opens the chosen store's calendar (halvory/store_choice.h), as the command's sessions do.
[[nodiscard]] TargetOpener StandInTargets();

}  // namespace migrate

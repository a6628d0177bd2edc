// halvory items: the items of a calendar, as a table or as JSON Lines.
#pragma once

#include "halvory/cli/command.h"

namespace halvory::cli {

[[nodiscard]] Command ItemsCommand();

}  // namespace halvory::cli

// halvory export: a calendar as iCalendar, to standard output or into a file replaced whole.
#pragma once

#include "halvory/cli/command.h"

namespace halvory::cli {

[[nodiscard]] Command ExportCommand();

}  // namespace halvory::cli

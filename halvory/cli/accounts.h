// halvory accounts, accounts add, accounts remove, grant and revoke: the SQLite store's accounts
// and the proxy access they give one another.
#pragma once

#include <vector>

#include "halvory/cli/command.h"

namespace halvory::cli {

// In the order the overview lists them.
[[nodiscard]] std::vector<Command> AccountCommands();

}  // namespace halvory::cli

// The report is written over its name when the run ends: it may be no file the run reads, makes
// or changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "migrate/migration.h"
#include "migrate/plan.h"

namespace migrate {

// What the report's path names of the run's own files ("the export ...", "the store's file
// ..."), or nullopt when none: by identity where both exist, by the path with its links and
// dots resolved where one is still to be made, so no spelling or second name gets past.
[[nodiscard]] std::optional<std::string> InputAtReport(const Options& options,
                                                       const Environment& environment,
                                                       const std::vector<PlanRow>& rows);

}  // namespace migrate

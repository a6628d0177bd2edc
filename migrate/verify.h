// --verify: each record of an export looked for in its target, none posted.
#pragma once

#include <string>

#include "migrate/migration.h"
#include "migrate/report.h"

namespace migrate {

// Reports each record of the export as there, missing, extra-copies or changed, counting it in
// totals; false when the target or the export could not be read (said on standard error).
bool VerifyExport(const Options& options, const Environment& environment, Report& report,
                  const std::string& export_path, const std::string& proxy, Totals& totals);

}  // namespace migrate

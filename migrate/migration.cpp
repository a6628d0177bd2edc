// The command over its exports: the report, the plan's rows, one run each, and the totals.
#include "migrate/migration.h"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "migrate/export_run.h"
#include "migrate/journal.h"
#include "migrate/plan.h"
#include "migrate/report.h"
#include "migrate/signals.h"

namespace migrate {

int Migrate(const Options& options, const Environment& environment) {
  const Clock::time_point start = Clock::now();
  std::optional<Report> report;
  std::vector<PlanRow> rows;
  try {
    report.emplace(options.report);
    if (options.plan.empty()) {
      rows.push_back({options.export_path, options.proxy});
    } else {
      rows = ReadPlan(options.plan);
    }
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }

  bool all_well = true;
  bool interrupted = false;
  Totals totals;
  {
    // As the window's: one state for every run, released before the library shuts down.
    conversion::ProgramState state;
    for (const PlanRow& row : rows) {
      if (StopSignal() != 0) {
        interrupted = true;
        break;
      }
      if (!options.plan.empty()) report->SetExport(row.export_path);
      ExportRun run(options, environment, *report, row.export_path, row.proxy);
      bool well = false;
      try {
        well = run.Run(state);
      } catch (const JournalError& error) {
        PrintError(error.what());
      }
      all_well = all_well && well;
      totals += run.Counts();
      interrupted = interrupted || run.Interrupted();
      if (!options.plan.empty()) {
        const Totals& row_totals = run.Counts();
        PrintLine(stdout, row.export_path + (row.proxy.empty() ? "" : " -> " + row.proxy) + ": " +
                              (well ? "done" : "FAILED") + ", " +
                              std::to_string(row_totals.posted) + " posted, " +
                              std::to_string(row_totals.skipped) + " skipped, " +
                              std::to_string(row_totals.failed) + " failed");
      }
    }
  }
  report->SetExport(std::nullopt);
  report->Summary(totals, std::chrono::duration<double>(Clock::now() - start).count(), interrupted);
  if (interrupted) return 128 + StopSignal();
  return all_well ? 0 : 1;
}

}  // namespace migrate

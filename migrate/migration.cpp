// The command over its exports: the report, the plan's rows, one run each, and the totals.
#include "migrate/migration.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "migrate/export_run.h"
#include "migrate/journal.h"
#include "migrate/plan.h"
#include "migrate/report.h"
#include "migrate/report_inputs.h"
#include "migrate/signals.h"
#include "migrate/verify.h"
#include "platform/os_file.h"

namespace migrate {
// Each row gets its own run (or verify) under one shared conversion state. The status is 1 when
// the plan or report cannot be opened or finished, 2 when the report would overwrite an input, 128
// plus the signal after a stop, and otherwise 0 only when every row went well.
int Migrate(const Options& options, const Environment& environment) {
  const Clock::time_point start = Clock::now();
  std::vector<PlanRow> rows;
  try {
    // Without a plan, the command line's export and proxy make the single row.
    if (options.plan.empty()) {
      rows.push_back({options.export_path, options.proxy});
    } else {
      rows = ReadPlan(options.plan);
    }
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }
  // Only a named file can overwrite an input: no report and standard output skip the check.
  if (!options.report.empty() && options.report != "-") {
    if (const auto input = InputAtReport(options, environment, rows)) {
      PrintError("The report cannot be " + *input + ": name another file");
      return 2;
    }
  }
  // Held in an optional so that a report that cannot be opened ends the command with status 1
  // before any row runs.
  std::optional<Report> report;
  try {
    report.emplace(options.report);
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }

  std::FILE* const information = InformationStream(options);
  bool all_well = true;
  bool interrupted = false;
  Totals totals;
  {
    // As the window's: one state for every run, released before the library shuts down.
    conversion::ProgramState state;
    for (const PlanRow& row : rows) {
      // Checked before each row, so a stop ends the plan between rows and the rows already run
      // keep their counts.
      if (StopSignal() != 0) {
        interrupted = true;
        break;
      }
      if (!options.plan.empty()) report->SetExport(row.export_path);
      if (options.verify) {
        // VerifyExport comes first in the conjunction, so every row is still verified after an
        // earlier one failed.
        all_well =
            VerifyExport(options, environment, *report, row.export_path, row.proxy, totals) &&
            all_well;
        continue;
      }
      ExportRun run(options, environment, *report, row.export_path, row.proxy);
      bool well = false;
      try {
        // Only journal failures are told for this row and leave it failed; any other CommandError
        // leaves Migrate.
        well = run.Run(state);
      } catch (const CommandError& error) {
        if (error.kind() != CommandError::Kind::kJournal) throw;
        run.Tell(error.what());
      }
      // A failed row makes the whole command fail, yet the loop goes on to the next row.
      all_well = all_well && well;
      Totals row_totals = run.Counts();
      // A row that never reached its records is in the report and the counts all the same;
      // one a stop signal ended before them did not fail.
      if (!well && !run.Reported() && !run.Interrupted()) {
        report->AddRowFailure(run.LastError());
        ++row_totals.failed;
      }
      totals += row_totals;
      interrupted = interrupted || run.Interrupted();
      // A report that cannot be written ends the plan, though the summary and Finish are still
      // tried.
      if (run.ReportFailed()) break;
      if (!options.plan.empty()) {
        PrintLine(information, row.export_path + (row.proxy.empty() ? "" : " -> " + row.proxy) +
                                   ": " + (well ? "done" : "FAILED") + ", " +
                                   std::to_string(row_totals.posted) +
                                   (options.dry_run ? " would post, " : " posted, ") +
                                   std::to_string(row_totals.skipped) + " skipped, " +
                                   std::to_string(row_totals.failed) + " failed");
      }
    }
  }
  // The summary belongs to no single export.
  report->SetExport(std::nullopt);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (options.verify) {
    report->VerifySummary(totals, seconds);
    // Verify also fails when any record, over all rows, is missing, doubled or changed.
    all_well = all_well && totals.missing + totals.extra_copies + totals.changed == 0;
    PrintLine(information, "Verify completed. " + std::to_string(totals.there) +
                               " records there, " + std::to_string(totals.missing) + " missing, " +
                               std::to_string(totals.extra_copies) + " with extra copies, " +
                               std::to_string(totals.changed) + " changed.");
  } else {
    report->Summary(totals, seconds, interrupted);
  }
  try {
    report->Finish();
  } catch (const CommandError& error) {
    PrintError(error.what());
    return 1;
  }
  if (interrupted) {
    // Said also without a report: the way on, and how far this run got.
    PrintError("stopped by " + StopSignalName(StopSignal()) + ": " + std::to_string(totals.posted) +
               (options.dry_run ? " would post, " : " posted, ") + std::to_string(totals.skipped) +
               " skipped, " + std::to_string(totals.failed) + " failed" +
               (options.dry_run ? "" : "; run the same command again to finish"));
    // By the shell's convention, a stop by signal 2 returns 130.
    return 128 + StopSignal();
  }
  return all_well ? 0 : 1;
}

}  // namespace migrate

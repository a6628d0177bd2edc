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
#include "migrate/signals.h"
#include "migrate/verify.h"
#include "platform/os_file.h"

namespace migrate {
namespace {

// Which of the command's inputs the report's path names, by identity, so that no spelling or
// second name of one gets past: written in place, the report would destroy it.
std::optional<std::string> InputAtReport(const Options& options, const Environment& environment,
                                         const std::vector<PlanRow>& rows) {
  platform::os::FileFacts report;
  if (!platform::os::PathFacts(options.report, report)) return std::nullopt;
  const auto is_report = [&report](const std::string& path) {
    platform::os::FileFacts facts;
    return platform::os::PathFacts(path, facts) && facts.SameFile(report);
  };
  if (!options.plan.empty() && is_report(options.plan)) return "the plan " + options.plan;
  for (const PlanRow& row : rows) {
    if (is_report(row.export_path)) return "the export " + row.export_path;
  }
  std::error_code ignored;
  const std::filesystem::path journals = JournalFolder();
  if (!journals.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(journals, ignored)) {
      if (is_report(entry.path().string())) return "the journal " + entry.path().string();
    }
  }
  if (environment.server_files) {
    for (const std::string& file : environment.server_files()) {
      if (is_report(file)) return "the store's file " + file;
    }
  }
  return std::nullopt;
}

}  // namespace

int Migrate(const Options& options, const Environment& environment) {
  const Clock::time_point start = Clock::now();
  std::vector<PlanRow> rows;
  try {
    if (options.plan.empty()) {
      rows.push_back({options.export_path, options.proxy});
    } else {
      rows = ReadPlan(options.plan);
    }
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }
  if (!options.report.empty() && options.report != "-") {
    if (const auto input = InputAtReport(options, environment, rows)) {
      PrintError("The report cannot be " + *input + ": name another file");
      return 2;
    }
  }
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
      if (StopSignal() != 0) {
        interrupted = true;
        break;
      }
      if (!options.plan.empty()) report->SetExport(row.export_path);
      if (options.verify) {
        all_well =
            VerifyExport(options, environment, *report, row.export_path, row.proxy, totals) &&
            all_well;
        continue;
      }
      ExportRun run(options, environment, *report, row.export_path, row.proxy);
      bool well = false;
      try {
        well = run.Run(state);
      } catch (const JournalError& error) {
        run.Tell(error.what());
      }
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
  report->SetExport(std::nullopt);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (options.verify) {
    report->VerifySummary(totals, seconds);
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
  } catch (const ReportError& error) {
    PrintError(error.what());
    return 1;
  }
  if (interrupted) return 128 + StopSignal();
  return all_well ? 0 : 1;
}

}  // namespace migrate

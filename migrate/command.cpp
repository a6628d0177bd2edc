#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>

#include "migrate/journal.h"
#include "migrate/migration.h"

namespace migrate {

int RunCommand(int argc, char** argv, const Environment& environment) {
  Options options;
  CLI::App app(
      "morvane-migrate [OPTIONS] EXPORT [PROXY]\n"
      "morvane-migrate [OPTIONS] --plan PLAN.csv\n\n"
      "Converts Morvane calendar exports into Halvory calendars, record by record, "
      "with a report, a dry run and a journal that lets a second run finish the first.",
      "morvane-migrate");
  app.add_option("EXPORT", options.export_path,
                 "the export file; its records go into your calendar, or PROXY's");
  app.add_option("PROXY", options.proxy, "the user or resource whose calendar receives them");
  app.add_option("--plan", options.plan,
                 "convert many exports: a CSV file with the header export,proxy, one row each");
  app.add_flag("--dry-run", options.dry_run,
               "fold and parse, check every record, post nothing, change no file but the report");
  app.add_flag("--keep-going", options.keep_going,
               "a record that fails is reported and skipped; the run goes on");
  app.add_option("--report", options.report,
                 "one JSON object per record line ('-' for standard output)");
  app.add_flag("--again", options.again,
               "post every record, even those an earlier run of this command already posted");
  app.add_flag("--journal-lost", options.journal_lost,
               "go on when the journal cannot be trusted: read the calendar and post every "
               "record it lacks");
  app.add_flag("--verify", options.verify,
               "read the calendar and the export and report each record there, missing, "
               "extra-copies or changed; post nothing");
  app.add_flag("-q,--quiet", options.quiet, "no progress on standard error");
  app.set_version_flag("--version", "morvane-migrate " MHC_VERSION);
  const std::filesystem::path journal = JournalFolder();
  app.footer("The journal of what each export put into each calendar is kept in " +
             (journal.empty() ? std::string("(no folder: HOME is not set)") : journal.string()) +
             ".\nExit status: 0 when every record was posted (or, with --dry-run, would be), 1 "
             "when any record failed or the run could not start, 2 for a usage error or a report "
             "that would be one of the inputs, 129, 130 or 143 when SIGHUP, SIGINT or SIGTERM "
             "stopped it.");
  // A usage error names the program, as every message of the command does.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "morvane-migrate: " + std::string(error.what()) +
           " (morvane-migrate --help says more)\n";
  });
  try {
    app.parse(argc, argv);
    // With a plan, a lone argument that names no file was meant as a proxy.
    if (!options.plan.empty() && !options.export_path.empty() &&
        (!options.proxy.empty() || !std::filesystem::exists(options.export_path))) {
      throw CLI::ValidationError("a plan names its proxies in its rows");
    }
    if (options.plan.empty() == options.export_path.empty()) {
      throw CLI::ValidationError("give either EXPORT or --plan");
    }
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    (void)app.exit(error);
    return 2;
  }
  return Migrate(options, environment);
}

}  // namespace migrate

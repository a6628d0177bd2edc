/*
 * Parses the migration command's line with CLI11, writes help and version itself, and hands the
 * options to Migrate. HelpFormatter replaces the library's layout with a fixed synopsis, the
 * description, the arguments, the options and a footer, all fitted to 80 columns through Wrapped.
 * The footer names the journal folder and the exit statuses. RunCommand returns 2 for usage
 * errors, WriteOut's 0 or 1 for help and version, and Migrate's result otherwise.
 */
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "migrate/export_run.h"
#include "migrate/journal.h"
#include "migrate/migration.h"
#include "platform/file_error.h"

namespace migrate {
namespace {

// The help fits a terminal of 80 columns: its descriptions start at one column and wrap.
constexpr std::size_t kWidth = 80;
constexpr std::size_t kDescriptionColumn = 22;

// text's words in lines of at most kWidth columns, each begun with indent blanks; a word longer
// than a line (a folder's path) stands alone on its own.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t first_column) {
  std::string out;
  // Starting at first_column lets the first word continue a line already begun, such as an
  // option's description after its padded name.
  std::size_t column = first_column;
  std::istringstream words{std::string(text)};
  bool line_empty = true;
  for (std::string word; words >> word;) {
    // A break happens only after a word is on the line, so an overlong word gets a line to itself
    // instead of leaving one empty; at column 70 a 12-letter word needs 70+1+12=83 > 80 and moves
    // down.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      out += '\n';
      column = 0;
      line_empty = true;
    }
    // Padding applies only at the start of a line; with first_column equal to indent, the first
    // line gets none.
    if (column < indent) {
      out.append(indent - column, ' ');
      column = indent;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  // Even empty text yields a bare newline.
  return out + '\n';
}

class HelpFormatter final : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string synopsis) : synopsis_(std::move(synopsis)) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = "Usage: " + synopsis_ + "\n\n" + Wrapped(app->get_description(), 0, 0);
    // The title is written even when no option falls under it.
    const auto section = [&out, this](const char* title, std::vector<const CLI::Option*> options,
                                      bool positional) {
      out += std::string("\n") + title + ":\n";
      for (const CLI::Option* option : options) out += make_option(option, positional);
    };
    section("Arguments", app->get_options([](const CLI::Option* o) { return o->get_positional(); }),
            true);
    section("Options", app->get_options([](const CLI::Option* o) { return o->nonpositional(); }),
            false);
    // Each line of the footer is wrapped as its own paragraph, after a blank line.
    std::istringstream footer(app->get_footer());
    for (std::string paragraph; std::getline(footer, paragraph);) {
      out += '\n' + Wrapped(paragraph, 0, 0);
    }
    return out;
  }

  std::string make_option(const CLI::Option* option, bool positional) const override {
    // A non-positional option is shown by all of its names, and by its type name when it has one.
    std::string left = "  " + (positional ? option->get_name() : option->get_name(false, true));
    if (!positional && !option->get_type_name().empty()) left += ' ' + option->get_type_name();
    // The description starts at column 22 with at least two blanks before it; a longer left part
    // puts it on the next line instead, indented to that column.
    if (left.size() + 2 > kDescriptionColumn) {
      left += '\n';
      left.append(kDescriptionColumn, ' ');
    } else {
      left.append(kDescriptionColumn - left.size(), ' ');
    }
    return left + Wrapped(option->get_description(), kDescriptionColumn, kDescriptionColumn);
  }

 private:
  std::string synopsis_;
};

// Standard output carries what was asked for, or the command says it could not and fails.
int WriteOut(const std::string& text) {
  // errno is cleared so that a stale value is not reported; EIO stands in when the failing call
  // set none.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return 0;
  }
  PrintError("Cannot write to standard output: " + platform::FileErrorText(errno ? errno : EIO));
  return 1;
}

std::string Footer() {
  // An empty path means the folder is unknown, and the footer says so instead of printing nothing.
  const std::filesystem::path journal = JournalFolder();
  return "The journal of what each export put into each calendar is kept in " +
         (journal.empty() ? std::string("(no folder: HOME is not set)") : journal.string()) +
         ".\nExit status: 0 when every record was posted (or, with --dry-run, would be), 1 when "
         "any record failed or the run could not start, 2 for a usage error or a report that "
         "would be one of the run's files, " +
#if defined(_WIN32)
         "130 when Ctrl+C and 149 when Ctrl+Break stopped it."
#else
         "129, 130 or 143 when SIGHUP, SIGINT or SIGTERM stopped it."
#endif
      ;
}

}  // namespace

int RunCommand(int argc, char** argv, const Environment& environment) {
  Options options;
  CLI::App app(
      "Converts Morvane calendar exports into Halvory calendars, record by record, with a "
      "report, a dry run and a journal that lets a second run finish the first.",
      "morvane-migrate");
  // The synopsis is written by hand because EXPORT with PROXY and --plan exclude each other, which
  // the library's generated usage line would not show.
  app.formatter(std::make_shared<HelpFormatter>(
      "morvane-migrate [OPTIONS] {EXPORT [PROXY] | --plan PLAN.csv}"));
  app.set_help_flag("-h,--help", "print this help and exit");
  app.add_option("EXPORT", options.export_path,
                 "the export file; its records go into your calendar, or PROXY's");
  app.add_option("PROXY", options.proxy, "the user or resource whose calendar receives them");
  app.add_option("--plan", options.plan,
                 "convert many exports: a CSV file with the header export,proxy, one row each")
      ->type_name("PLAN.csv");
  app.add_flag("--dry-run", options.dry_run,
               "fold and parse, check every record, post nothing, change no file but the report");
  app.add_flag("--keep-going", options.keep_going,
               "a record that fails is reported and skipped; the run goes on");
  app.add_option("--report", options.report,
                 "one JSON object per record line ('-' for standard output)")
      ->type_name("FILE");
  app.add_flag("--again", options.again,
               "post every record, even those an earlier run of this command already posted");
  app.add_flag("--journal-lost", options.journal_lost,
               "go on when the journal cannot be trusted: read the calendar and post every "
               "record it lacks");
  app.add_flag("--verify", options.verify,
               "read the calendar and the export and report each record there, missing, "
               "extra-copies or changed; post nothing");
  app.add_flag("-q,--quiet", options.quiet, "no progress on standard error");
  // MHC_VERSION is joined to the literal at compile time, so it has to be a string literal macro.
  app.set_version_flag("--version", "morvane-migrate " MHC_VERSION, "print the version and exit");
  app.footer(Footer());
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
    // Exactly one of EXPORT and --plan must be given: both or neither is an error.
    if (options.plan.empty() == options.export_path.empty()) {
      throw CLI::ValidationError("give either EXPORT or --plan");
    }
  } catch (const CLI::CallForHelp&) {
    return WriteOut(app.help());
  } catch (const CLI::CallForVersion& version) {
    return WriteOut(std::string(version.what()) + "\n");
  } catch (const CLI::ParseError& error) {
    (void)app.exit(error);
    return 2;
  }
  return Migrate(options, environment);
}

}  // namespace migrate

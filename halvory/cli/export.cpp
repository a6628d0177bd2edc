/*
 * Writes a calendar as iCalendar. The time zone comes first from --time-zone, the server settings
 * or the settings file, and is written back into the server choice before ChosenCalendar opens the
 * store, so reads and writes use one zone. Each item the calendar walk yields goes through
 * ical::ICalendarWriter, whose warnings go to standard error. The output goes either straight to
 * standard output or through ReplaceFile, which swaps in the whole file only when writing
 * finishes. A file that is the SQLite store or one of its journals is refused before anything is
 * written.
 */
#include "halvory/cli/export.h"

#include <string>
#include <string_view>

#include "halvory/caldav/settings.h"
#include "halvory/cli/chosen_calendar.h"
#include "halvory/cli/file_output.h"
#include "halvory/ical/icalendar.h"
#include "halvory/ical/time_zone.h"
#include "halvory/store_choice.h"

namespace halvory::cli {
namespace {

constexpr std::string_view kExportHelp = R"(Usage: halvory export [--account NAME] [--output FILE]
                      [--time-zone ZONE]

Writes a calendar as iCalendar (RFC 5545): appointments as events, tasks as
to-dos, notes and other items as journal entries, their dates as local times
of a time zone, with its VTIMEZONE; X-HALVORY-CLASS keeps the class.

  --account NAME    the calendar of this account; by default the signed-in
                    user's
  --time-zone ZONE  the dates are local times of ZONE (Europe/Berlin, UTC, as
                    the time zone database names it), or floating (no zone);
                    by default the settings' time-zone, else the system's zone
  --output FILE     write to FILE instead of standard output; FILE is replaced
                    whole, through a temporary file .FILE.halvory-export-XXXXXX
                    in its folder (removed when writing fails or the command
                    is interrupted), or left as it was; the store, a symbolic
                    link and what is not a regular file are refused

Every item is written. One the format cannot hold as it is goes in the closest
valid form, with a warning on standard error that names it (its position and
subject):
  - an appointment without a start date (one cut short, say) is written as a
    journal entry;
  - an end or a due date that is not after the start is kept as X-HALVORY-END
    or X-HALVORY-DUE (where a kind has no end or due date, as a note, these
    hold it unwarned);
  - a stored date that is not a date, or one after the year 3000, is kept, as
    text, as X-HALVORY-START, X-HALVORY-END or X-HALVORY-DUE, and the rest of
    the calendar is written as usual.
The exit status is 0 then too.

Text keeps every character: a line break (CR LF) is iCalendar's line break; a
tab stays as it is; the other control characters, which iCalendar does not
allow, are written as their Control Pictures (U+2400 + code for NUL to U+001F,
a lone CR or LF included; U+2421 for DEL); a Control Picture or U+2426 that is
in the text itself gets U+2426 before it, and a backslash before \, , ; n or N,
or the % of %2C %3A %3B %5C, gets U+2426 after it (one reader decodes those
twice). Read back: U+2426 and the character after it is that character, a
Control Picture is its control, a line break is CR LF.
)";

// --time-zone's zone, else the settings' (with or without a server), else the system's.
ical::TimeZone ExportZone(const Arguments& args, StoreChoice& choice) {
  std::string setting;
  if (args.Has("--time-zone")) {
    setting = args.Value("--time-zone", "");
    // An empty --time-zone value is refused here rather than read as the default.
    if (setting.empty()) throw UsageError("option --time-zone needs a zone");
    try {
      setting = ical::TimeZone::Named(setting).Setting();
    } catch (const ical::TimeZoneError& error) {
      throw UsageError(std::string("--time-zone: ") + error.what());
    }
  } else if (choice.server) {
    // With a server the zone comes from that server's own settings, without reading the file
    // again.
    setting = choice.server->time_zone;
  } else {
    try {
      // A settings file that cannot be read is reported as a store failure, not as a usage error.
      setting = caldav::ReadSettings(caldav::SettingsPath()).time_zone;
    } catch (const caldav::CaldavError& error) {
      throw StoreError(error.what());
    }
  }
  // A server's zoned times are read back as local times of the zone they are written in.
  if (choice.server) choice.server->time_zone = setting;
  return ical::TimeZone::FromSetting(setting);
}

void Export(Context& context) {
  bool to_file = context.args.Has("--output");
  std::string path = context.args.Value("--output", "");
  if (to_file && path.empty()) throw UsageError("option --output needs a file name");
  // Built before the store is chosen, so every output failure below gets the same prefix naming
  // the file.
  const std::string cannot_write = "Cannot write the calendar to " + path + ": ";
  StoreChoice choice = ChooseStore();
  const ical::TimeZone zone = ExportZone(context.args, choice);
  try {
    // Only a SQLite store has files that could be overwritten; a server choice has none.
    if (to_file && !choice.server) RefuseStoreFiles(path, choice.sqlite_path);
  } catch (const OutputError& error) {
    // An OutputError is rethrown as a StoreError, so the message goes out without the usage hint.
    throw StoreError(cannot_write + error.what());
  }
  ChosenCalendar calendar(choice, context.args);
  auto warn = [&context](const std::string& warning) {
    context.err << "halvory export: warning: " << warning << '\n';
  };
  auto produce = [&](const ContentWriter& write) {
    ical::ICalendarWriter writer(write, warn, 1, zone);
    // Items stream into the writer as the walk yields them, and Finish closes the calendar after
    // the last one.
    calendar.Walk([&writer](const Item& item) { writer.Add(item); });
    writer.Finish();
  };
  if (!to_file) {
    // A failed write to standard output surfaces when Run calls Flushed after the command.
    produce([&context](std::string_view text) { context.out << text; });
    return;
  }
  try {
    // ReplaceFile writes through a temporary file, so an error in produce leaves the old file as
    // it was.
    ReplaceFile(path, produce);
  } catch (const OutputError& error) {
    throw StoreError(cannot_write + error.what());
  }
}

}  // namespace

Command ExportCommand() {
  // No plain arguments: the account comes only from --account.
  return {"export",
          kExportHelp,
          {{"--account", true}, {"--output", true}, {"--time-zone", true}},
          0,
          Export};
}

}  // namespace halvory::cli

/*
 * Implements the items command. It opens the chosen calendar and either streams each item as one
 * JSON line or prints an aligned table. The table is built in two walks through the same
 * StreamedTable: Measure for every row, then Start, then PrintRow for every row.
 */
#include "halvory/cli/items.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "halvory/cli/chosen_calendar.h"
#include "halvory/cli/json_lines.h"
#include "halvory/cli/text_table.h"
#include "halvory/ical/printable.h"

namespace halvory::cli {
namespace {

// An unset date shows as an empty cell; "1997-12-31T08:30:00" shows as "1997-12-31 08:30:00".
std::string ShownDate(const std::optional<DateValue>& date) {
  if (!date) return "";
  std::string shown = date->at;
  std::replace(shown.begin(), shown.end(), 'T', ' ');
  return ical::Printable(shown);
}

// The cells are in the order of the table's headers, with the 1-based position first.
std::vector<std::string> ItemCells(std::size_t position, const Item& item) {
  return {std::to_string(position),
          ical::Printable(item.class_name),
          ical::Printable(item.subject.value_or("")),
          ShownDate(item.start),
          ShownDate(item.end),
          ShownDate(item.due),
          item.on_calendar ? "yes" : "no",
          ical::Printable(item.body.value_or(""))};
}

constexpr std::string_view kItemsHelp =
    R"(Usage: halvory items [--account NAME] [--format table|jsonl]

Lists the items of a calendar in the order they were added.

  --account NAME  the calendar of this account; by default the signed-in user's
  --format table  an aligned table (the default); on a terminal it fits the
                  terminal's width, cells cut short ending in "…"
  --format jsonl  JSON Lines, one object per item: class, subject, start, end,
                  due (the dates as received), start_at, end_at, due_at (ISO
                  8601 local time), start_zone, end_zone, due_zone (the zone
                  of that local time, where the server holds the date in a
                  zone or in UTC), body, on_calendar; what was never set is
                  left out; json is another name for it
)";

void ListItems(Context& context) {
  bool json_lines = JsonLinesChosen(context.args);
  ChosenCalendar calendar(ChooseStore(), context.args);
  const Account& account = calendar.account();
  if (json_lines) {
    // JSON Lines needs no widths, so one walk writes each item as it comes.
    calendar.Walk([&context](const Item& item) { context.out << ItemJson(item) << '\n'; });
    return;
  }
  // Two walks over one state of the store, one row at a time: the first measures the columns,
  // the second prints. Memory stays flat however long the calendar; the widths are those of
  // every row, as for a short table.
  StreamedTable table({"#", "Class", "Subject", "Start", "End", "Due", "On calendar", "Body"});
  std::size_t count = 0;
  calendar.Together([&] {
    // count ends as the number of items; position restarts at 0 below, so both walks number the
    // rows alike.
    calendar.Walk([&](const Item& item) { table.Measure(ItemCells(++count, item)); });
    // An empty calendar prints no header, only the message after the walks.
    if (count == 0) return;
    table.Start(context.out, context.terminal.columns);
    std::size_t position = 0;
    calendar.Walk(
        [&](const Item& item) { table.PrintRow(context.out, ItemCells(++position, item)); });
  });
  if (count == 0) {
    context.out << "No items in the calendar of " << Shown(account.name) << ".\n";
  }
}

}  // namespace

Command ItemsCommand() {
  // Registers the command's name, help text, options and handler.
  return {"items", kItemsHelp, {{"--account", true}, {"--format", true}}, 0, ListItems};
}

}  // namespace halvory::cli

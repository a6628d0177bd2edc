/*
 * Shown quotes and escapes names for messages, and JsonLinesChosen reads --format, taking json as
 * another name for jsonl and refusing any other value as a usage error.
 */
#include "halvory/cli/command.h"

#include "halvory/cli/text_table.h"
#include "halvory/ical/printable.h"
#include "halvory/item_store.h"

namespace halvory::cli {

std::string Shown(std::string_view name) { return ical::Printable(ShownName(name)); }

bool JsonLinesChosen(const Arguments& args) {
  std::string format = args.Value("--format", "table");
  if (format != "table" && format != "jsonl" && format != "json") {
    throw UsageError("unknown format " + format + " (use table or jsonl)");
  }
  return format != "table";
}

}  // namespace halvory::cli

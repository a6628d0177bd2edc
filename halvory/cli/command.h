// One halvory command as the dispatcher runs it: its name, its help, its options and what it
// does; and the rules that several commands share.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "halvory/cli/arguments.h"
#include "halvory/cli/commands.h"

namespace halvory::cli {

struct Context {
  const Arguments& args;
  std::ostream& out;
  std::ostream& err;
  const Terminal& terminal;
};

struct Command {
  std::string_view name;  // as typed: "accounts add"
  std::string_view help;
  std::vector<OptionSpec> options;
  std::size_t plain_count;  // the number of NAME arguments, exact
  std::function<void(Context&)> run;
  bool checks_own_arguments = false;  // plain_count is not checked for it
};

// A name in a message: quoted as the store's error texts quote it, control characters escaped
// as the tables escape them.
[[nodiscard]] std::string Shown(std::string_view name);

// --format: true for JSON Lines (jsonl, or json, another name for it), false for a table.
[[nodiscard]] bool JsonLinesChosen(const Arguments& args);

}  // namespace halvory::cli

/*
 * Dispatches a halvory command line. Run handles help and --version itself, matches the leading
 * words against the command table, parses the rest against that command's options, checks the
 * count of plain arguments and runs the command. Every path that writes to standard output ends in
 * Flushed, so a failed write becomes exit status 1 with its reason. Usage errors end with status 2
 * and a pointer to the command's help, other exceptions with status 1, and their texts pass
 * through ical::Printable first.
 */
#include "halvory/cli/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "halvory/cli/accounts.h"
#include "halvory/cli/command.h"
#include "halvory/cli/connect.h"
#include "halvory/cli/export.h"
#include "halvory/cli/fd_output.h"
#include "halvory/cli/items.h"
#include "halvory/cli/text_table.h"
#include "halvory/ical/printable.h"
#include "halvory/sqlite/store.h"

namespace halvory::cli {
namespace {

constexpr std::string_view kVersion = MHC_VERSION;
// The overview text states 30000 ms as the default wait, so this stops the build if the store's
// default changes and the text does not.
static_assert(Store::kBusyTimeoutMs == 30000, "the overview names the default wait");

constexpr std::string_view kOverview = R"(Usage: halvory COMMAND [OPTIONS]
       halvory help [COMMAND]
       halvory --version

Looks at and exports what the stand-in Halvory server has stored.

Commands:
  accounts [--format table|jsonl]
      list the accounts (users and resources) and their grants
  accounts add NAME [--resource]
      add a user account, or with --resource a resource account
  accounts remove NAME
      remove an account whose calendar is empty
  grant NAME --to USER
      let USER open NAME's calendar by proxy
  revoke NAME --from USER
      take that proxy access back
  items [--account NAME] [--format table|jsonl]
      list the items of a calendar
  export [--account NAME] [--output FILE]
      write a calendar as iCalendar, to standard output by default
  connect URL [--user NAME] [--password-stdin] | connect --sqlite
      keep the items in a CalDAV server, or in the SQLite store again

Run 'halvory help COMMAND' for more about a command.

Environment:
  HALVORY_STORE   the store file, or a CalDAV server's URL (https://...); by
                  default the server 'halvory connect' chose, else
                  $XDG_DATA_HOME/halvory/halvory.db, or
                  ~/.local/share/halvory/halvory.db without XDG_DATA_HOME
  HALVORY_USER    the signed-in user; by default the system's user name
  HALVORY_BUSY_TIMEOUT_MS
                  how long to wait for a store that another program is writing,
                  in milliseconds (1 to 3600000; 30000 by default)
  COLUMNS         the width of a terminal that does not tell its own
)";

// Every command, in the order the overview lists them.
const std::vector<Command>& Commands() {
  // Built once, on first use, and kept for the life of the process, so the pointers FindCommand
  // returns stay valid. The final true lets connect check its own URL count.
  static const std::vector<Command> commands = [] {
    std::vector<Command> all = AccountCommands();
    all.push_back(ItemsCommand());
    all.push_back(ExportCommand());
    all.push_back(
        {"connect", kConnectHelp, ConnectOptions(), 0,
         [](Context& context) { Connect(context.args, std::cin, context.out, context.err); },
         true});
    return all;
  }();
  return commands;
}

// Matches each command's name, word by word, against the front of args, and on a match advances
// args past those words. Example: {"accounts", "add", "bob"} does not match a one-word "accounts",
// because "accounts add" exists; "accounts add" matches and leaves {"bob"}. Returns null, with
// args untouched, when nothing matches.
const Command* FindCommand(std::span<const std::string>& args) {
  for (const Command& command : Commands()) {
    std::string_view name = command.name;
    std::size_t words = static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
    if (args.size() < words) continue;
    std::string typed = args[0];
    for (std::size_t i = 1; i < words; ++i) typed += " " + args[i];
    if (typed != name) continue;
    // "accounts add" wins over "accounts" followed by an argument.
    if (words == 1 && args.size() > 1) {
      bool longer = std::any_of(Commands().begin(), Commands().end(), [&](const Command& other) {
        return other.name == std::string(name) + " " + args[1];
      });
      if (longer) continue;
    }
    args = args.subspan(words);
    return &command;
  }
  return nullptr;
}

// Everything written reached standard output, or the command fails saying so and why.
int Flushed(std::ostream& out, std::ostream& err, std::string_view who) {
  // Cleared first, so an errno left over from an earlier call is not reported as the reason.
  errno = 0;
  out.flush();
  if (out) return kExitOk;
  int reason = errno;
  // A write can fail long before this flush, and errno may have changed since. An FdOutput buffer
  // keeps the errno of that first failure, and that errno wins when standard output is one.
  if (const auto* output = dynamic_cast<const FdOutput*>(out.rdbuf())) reason = output->error();
  err << who << ": cannot write to standard output"
      << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << "\n";
  return kExitFailure;
}

// The topic must name a command exactly. "help items foo" leaves "foo" over after the match, so it
// is reported as the unknown command "items foo", with status 2.
int Help(std::span<const std::string> topic, std::ostream& out, std::ostream& err) {
  if (topic.empty() || topic[0] == "--help" || topic[0] == "-h") {
    out << kOverview;
    return Flushed(out, err, "halvory");
  }
  std::span<const std::string> rest = topic;
  const Command* command = FindCommand(rest);
  if (!command || !rest.empty()) {
    std::string typed;
    for (const std::string& word : topic) typed += (typed.empty() ? "" : " ") + word;
    err << "halvory help: unknown command " << ical::Printable(typed)
        << "\nTry 'halvory --help'.\n";
    return kExitUsage;
  }
  out << command->help;
  return Flushed(out, err, "halvory help");
}

}  // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const Terminal& terminal) {
  if (args.empty()) {
    err << "halvory: missing command\n\n" << kOverview;
    return kExitUsage;
  }
  // help and --version are checked before the command table, so no command can take those names.
  if (args[0] == "--help" || args[0] == "-h") return Help({}, out, err);
  if (args[0] == "help") return Help(args.subspan(1), out, err);
  if (args[0] == "--version") {
    out << "halvory " << kVersion << "\n";
    return Flushed(out, err, "halvory");
  }
  std::span<const std::string> rest = args;
  const Command* command = FindCommand(rest);
  if (!command) {
    err << "halvory: unknown command " << ical::Printable(args[0]) << "\nTry 'halvory --help'.\n";
    return kExitUsage;
  }
  const std::string who = "halvory " + std::string(command->name);
  try {
    Arguments parsed = ParseArguments(rest, command->options);
    if (parsed.help) {
      out << command->help;
      return Flushed(out, err, who);
    }
    // Too few plain arguments is always an error. Extra ones are refused, naming the first, only
    // for commands that do not check their own.
    if (parsed.plain.size() < command->plain_count) throw UsageError("missing NAME");
    if (parsed.plain.size() > command->plain_count && !command->checks_own_arguments) {
      throw UsageError("unexpected argument " + parsed.plain[command->plain_count]);
    }
    Context context{parsed, out, err, terminal};
    command->run(context);
    return Flushed(out, err, who);
  } catch (const UsageError& error) {
    err << who << ": " << ical::Printable(error.what()) << "\nTry 'halvory " << command->name
        << " --help'.\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    err << who << ": " << ical::Printable(error.what()) << "\n";
    return kExitFailure;
  }
}

}  // namespace halvory::cli

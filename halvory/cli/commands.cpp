#include "halvory/cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <string_view>
#include <vector>

#include "halvory/caldav/calendar_store.h"
#include "halvory/cli/arguments.h"
#include "halvory/cli/connect.h"
#include "halvory/cli/fd_output.h"
#include "halvory/cli/file_output.h"
#include "halvory/cli/ical_export.h"
#include "halvory/cli/json_lines.h"
#include "halvory/cli/text_table.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_choice.h"
#include "halvory/store_location.h"

namespace halvory::cli {
namespace {

constexpr std::string_view kVersion = MHC_VERSION;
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

// The SQLite store's path; a CalDAV server keeps its own accounts, which these commands leave to
// it.
std::string SqlitePath() {
  StoreChoice choice = ChooseStore();
  if (choice.server) {
    throw StoreError("The CalDAV server " + choice.server->url +
                     " manages its own accounts and proxy access");
  }
  return choice.sqlite_path;
}

Store OpenStore(Store::OpenMode mode) { return Store(SqlitePath(), mode); }

// For the commands that only read: never writes, and a store whose file or folder cannot be
// written can still be listed and exported.
Store OpenStoreToRead() { return Store(SqlitePath(), Store::OpenMode::kReadOnly); }

// A name in a message: quoted as the store's error texts quote it, control characters escaped
// as the tables escape them.
std::string Shown(std::string_view name) { return Printable(ShownName(name)); }

// --account, or the signed-in user as the server's Login sees it.
Account ChosenAccount(Store& store, const Arguments& args) {
  std::string name = args.Has("--account") ? args.Value("--account", "") : SignedInUserName();
  if (name.empty()) throw UsageError("option --account needs a name");
  std::optional<Account> account = store.FindAccount(name);
  if (!account) throw StoreError(NoAccountText(name));
  return *account;
}

// The calendar that items and export read, in the chosen store: --account's, or the signed-in
// user's. A CalDAV server is read as it answers (two walks are two listings).
class ChosenCalendar {
 public:
  ChosenCalendar(const StoreChoice& choice, const Arguments& args) {
    if (!choice.server) {
      sqlite_ = std::make_unique<Store>(choice.sqlite_path, Store::OpenMode::kReadOnly);
      account_ = ChosenAccount(*sqlite_, args);
      store_ = sqlite_.get();
      return;
    }
    server_ = std::make_unique<caldav::CalendarStore>(*choice.server);
    account_ = server_->SignIn("");
    store_ = server_.get();
    if (!args.Has("--account")) return;
    std::string name = args.Value("--account", "");
    if (name.empty()) throw UsageError("option --account needs a name");
    std::optional<Account> account = server_->FindAccount(name);
    if (!account || !server_->HasGrantedProxy(account->id, account_.id)) {
      throw StoreError(NoProxyAccessText(name));
    }
    account_ = *account;
  }

  [[nodiscard]] const Account& account() const { return account_; }
  void Walk(const std::function<void(const Item&)>& visit) {
    store_->WalkItems(account_.id, visit);
  }
  void Together(const std::function<void()>& reads) {
    if (sqlite_) {
      sqlite_->ReadTogether(reads);
    } else {
      reads();
    }
  }

 private:
  std::unique_ptr<Store> sqlite_;
  std::unique_ptr<caldav::CalendarStore> server_;
  ItemStore* store_ = nullptr;
  Account account_;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

std::string ShownDate(const std::optional<DateValue>& date) {
  if (!date) return "";
  std::string shown = date->at;
  std::replace(shown.begin(), shown.end(), 'T', ' ');
  return Printable(shown);
}

// --format: table, or JSON Lines under its name or under json, the name it had first.
bool JsonLinesChosen(const Arguments& args) {
  std::string format = args.Value("--format", "table");
  if (format != "table" && format != "jsonl" && format != "json") {
    throw UsageError("unknown format " + format + " (use table or jsonl)");
  }
  return format != "table";
}

void ListAccounts(Context& context) {
  bool json_lines = JsonLinesChosen(context.args);
  Store store = OpenStoreToRead();
  std::vector<AccountSummary> accounts = store.Accounts();
  if (json_lines) {
    for (const AccountSummary& summary : accounts) context.out << AccountJson(summary) << '\n';
    return;
  }
  if (accounts.empty()) {
    context.out << "No accounts in " << Printable(store.path()) << ".\n";
    return;
  }
  TextTable table({"Name", "Kind", "Grants proxy access to", "Last sign-in"});
  for (const AccountSummary& summary : accounts) {
    table.AddRow({Printable(summary.account.name),
                  summary.account.kind == AccountKind::kUser ? "user" : "resource",
                  Printable(Joined(summary.proxies)),
                  Printable(summary.signed_in_at.value_or(""))});
  }
  table.Print(context.out, context.terminal.columns);
}

void AddAccount(Context& context) {
  const std::string& name = context.args.plain[0];
  // Refused before the store is opened, which would create it.
  if (name.empty()) throw StoreError("An account name cannot be empty");
  Store store = OpenStore(Store::OpenMode::kCreate);
  bool resource = context.args.Has("--resource");
  store.AddAccount(name, resource ? AccountKind::kResource : AccountKind::kUser);
  context.out << "Added " << (resource ? "resource" : "user") << " account " << Shown(name)
              << ".\n";
}

void RemoveAccount(Context& context) {
  Store store = OpenStore(Store::OpenMode::kExisting);
  store.RemoveAccount(context.args.plain[0]);
  context.out << "Removed account " << Shown(context.args.plain[0]) << ".\n";
}

std::string RequiredValue(const Arguments& args, std::string_view option) {
  std::string value = args.Value(option, "");
  if (value.empty()) throw UsageError("missing " + std::string(option) + " USER");
  return value;
}

// A user who has never signed in has no account yet; the grant makes it, as the first sign-in
// would, so that access can be given before the user's first conversion.
void Grant(Context& context) {
  std::string user = RequiredValue(context.args, "--to");
  const std::string& owner = context.args.plain[0];
  Store store = OpenStore(Store::OpenMode::kExisting);
  if (!store.FindAccount(user)) {
    if (!store.FindAccount(owner)) throw StoreError(NoAccountText(owner));
    store.AddAccount(user, AccountKind::kUser);
    context.out << "Added user account " << Shown(user) << ".\n";
  }
  store.Grant(owner, user);
  context.out << Shown(user) << " may now open " << Shown(owner) << "'s calendar by proxy.\n";
}

void Revoke(Context& context) {
  std::string user = RequiredValue(context.args, "--from");
  Store store = OpenStore(Store::OpenMode::kExisting);
  store.Revoke(context.args.plain[0], user);
  context.out << Shown(user) << " may no longer open " << Shown(context.args.plain[0])
              << "'s calendar by proxy.\n";
}

std::vector<std::string> ItemCells(std::size_t position, const Item& item) {
  return {std::to_string(position),
          Printable(item.class_name),
          Printable(item.subject.value_or("")),
          ShownDate(item.start),
          ShownDate(item.end),
          ShownDate(item.due),
          item.on_calendar ? "yes" : "no",
          Printable(item.body.value_or(""))};
}

void ListItems(Context& context) {
  bool json_lines = JsonLinesChosen(context.args);
  ChosenCalendar calendar(ChooseStore(), context.args);
  const Account& account = calendar.account();
  if (json_lines) {
    calendar.Walk([&context](const Item& item) { context.out << ItemJson(item) << '\n'; });
    return;
  }
  // Two walks over one state of the store, one row at a time: the first measures the columns,
  // the second prints. Memory stays flat however long the calendar; the widths are those of
  // every row, as for a short table.
  StreamedTable table({"#", "Class", "Subject", "Start", "End", "Due", "On calendar", "Body"});
  std::size_t count = 0;
  calendar.Together([&] {
    calendar.Walk([&](const Item& item) { table.Measure(ItemCells(++count, item)); });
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

void Export(Context& context) {
  bool to_file = context.args.Has("--output");
  std::string path = context.args.Value("--output", "");
  if (to_file && path.empty()) throw UsageError("option --output needs a file name");
  const std::string cannot_write = "Cannot write the calendar to " + path + ": ";
  const StoreChoice choice = ChooseStore();
  try {
    if (to_file && !choice.server) RefuseStoreFiles(path, choice.sqlite_path);
  } catch (const OutputError& error) {
    throw StoreError(cannot_write + error.what());
  }
  ChosenCalendar calendar(choice, context.args);
  auto warn = [&context](const std::string& warning) {
    context.err << "halvory export: warning: " << warning << '\n';
  };
  auto produce = [&](const ContentWriter& write) {
    ICalendarWriter writer(write, warn);
    calendar.Walk([&writer](const Item& item) { writer.Add(item); });
    writer.Finish();
  };
  if (!to_file) {
    produce([&context](std::string_view text) { context.out << text; });
    return;
  }
  try {
    ReplaceFile(path, produce);
  } catch (const OutputError& error) {
    throw StoreError(cannot_write + error.what());
  }
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"accounts",
       R"(Usage: halvory accounts [--format table|jsonl]

Lists the accounts, users and resources, with the users each one lets open its
calendar by proxy and when a user last signed in.

  --format table  an aligned table (the default); on a terminal it fits the
                  terminal's width, cells cut short ending in "…"
  --format jsonl  JSON Lines, one object per account: name, kind (user or
                  resource), grants_proxy_access_to (a list of user names),
                  last_sign_in (UTC, left out when never); json is another
                  name for it
)",
       {{"--format", true}},
       0,
       ListAccounts},
      {"accounts add",
       R"(Usage: halvory accounts add NAME [--resource]

Adds a user account named NAME, or with --resource a resource account (a room,
a projector) that users can be given proxy access to. Names are kept exactly as
given.
)",
       {{"--resource", false}},
       1,
       AddAccount},
      {"accounts remove",
       R"(Usage: halvory accounts remove NAME

Removes the account named NAME and its grants. An account whose calendar holds
items is kept.
)",
       {},
       1,
       RemoveAccount},
      {"grant",
       R"(Usage: halvory grant NAME --to USER

Lets the user USER open the calendar of NAME (a user or a resource) by proxy.
A USER who has no account yet (who has never signed in) gets a user account,
as the first sign-in would make it.
)",
       {{"--to", true}},
       1,
       Grant},
      {"revoke",
       R"(Usage: halvory revoke NAME --from USER

Takes back USER's proxy access to the calendar of NAME.
)",
       {{"--from", true}},
       1,
       Revoke},
      {"items",
       R"(Usage: halvory items [--account NAME] [--format table|jsonl]

Lists the items of a calendar in the order they were added.

  --account NAME  the calendar of this account; by default the signed-in user's
  --format table  an aligned table (the default); on a terminal it fits the
                  terminal's width, cells cut short ending in "…"
  --format jsonl  JSON Lines, one object per item: class, subject, start, end,
                  due (the dates as received), start_at, end_at, due_at (ISO
                  8601 local time), body, on_calendar; what was never set is
                  left out; json is another name for it
)",
       {{"--account", true}, {"--format", true}},
       0,
       ListItems},
      {"export",
       R"(Usage: halvory export [--account NAME] [--output FILE]

Writes a calendar as iCalendar (RFC 5545): appointments as events, tasks as
to-dos, notes and other items as journal entries, with floating local times;
X-HALVORY-CLASS keeps the class.

  --account NAME  the calendar of this account; by default the signed-in user's
  --output FILE   write to FILE instead of standard output; FILE is replaced
                  whole, through a temporary file .FILE.halvory-export-XXXXXX
                  in its folder (removed when writing fails or the command is
                  interrupted), or left as it was; the store, a symbolic link
                  and what is not a regular file are refused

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
)",
       {{"--account", true}, {"--output", true}},
       0,
       Export},
      {"connect", kConnectHelp, ConnectOptions(), 0,
       [](Context& context) { Connect(context.args, std::cin, context.out, context.err); }, true},
  };
  return commands;
}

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
  errno = 0;
  out.flush();
  if (out) return kExitOk;
  int reason = errno;
  if (const auto* output = dynamic_cast<const FdOutput*>(out.rdbuf())) reason = output->error();
  err << who << ": cannot write to standard output"
      << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << "\n";
  return kExitFailure;
}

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
    err << "halvory help: unknown command " << Printable(typed) << "\nTry 'halvory --help'.\n";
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
  if (args[0] == "--help" || args[0] == "-h") return Help({}, out, err);
  if (args[0] == "help") return Help(args.subspan(1), out, err);
  if (args[0] == "--version") {
    out << "halvory " << kVersion << "\n";
    return Flushed(out, err, "halvory");
  }
  std::span<const std::string> rest = args;
  const Command* command = FindCommand(rest);
  if (!command) {
    err << "halvory: unknown command " << Printable(args[0]) << "\nTry 'halvory --help'.\n";
    return kExitUsage;
  }
  const std::string who = "halvory " + std::string(command->name);
  try {
    Arguments parsed = ParseArguments(rest, command->options);
    if (parsed.help) {
      out << command->help;
      return Flushed(out, err, who);
    }
    if (parsed.plain.size() < command->plain_count) throw UsageError("missing NAME");
    if (parsed.plain.size() > command->plain_count && !command->checks_own_arguments) {
      throw UsageError("unexpected argument " + parsed.plain[command->plain_count]);
    }
    Context context{parsed, out, err, terminal};
    command->run(context);
    return Flushed(out, err, who);
  } catch (const UsageError& error) {
    err << who << ": " << Printable(error.what()) << "\nTry 'halvory " << command->name
        << " --help'.\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    err << who << ": " << Printable(error.what()) << "\n";
    return kExitFailure;
  }
}

}  // namespace halvory::cli

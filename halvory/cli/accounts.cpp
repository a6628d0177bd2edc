/*
 * Runs the account and proxy-access commands on the SQLite store: each looks up the store's path
 * through SqlitePath, which refuses when a CalDAV server is chosen, opens the store in the mode it
 * needs, then lists or changes accounts and grants and prints what it did. AccountCommands ties
 * each handler to its command name, help text, options and the number of plain arguments it reads.
 */
#include "halvory/cli/accounts.h"

#include <string>
#include <string_view>

#include "halvory/cli/json_lines.h"
#include "halvory/cli/text_table.h"
#include "halvory/ical/printable.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_choice.h"

namespace halvory::cli {
namespace {

// The SQLite store's path; a CalDAV server keeps its own accounts, which these commands leave to
// it.
std::string SqlitePath() {
  // A chosen server ends each of these commands here, before any store file is opened or created.
  StoreChoice choice = ChooseStore();
  if (choice.server) {
    throw StoreError("The CalDAV server " + choice.server->url +
                     " manages its own accounts and proxy access");
  }
  return choice.sqlite_path;
}

Store OpenStore(Store::OpenMode mode) { return Store(SqlitePath(), mode); }

// For the listing, which only reads: never writes, and a store whose file or folder cannot be
// written can still be listed.
Store OpenStoreToRead() { return Store(SqlitePath(), Store::OpenMode::kReadOnly); }

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  // The separator goes before every name but the first: {"ann", "bo"} gives "ann, bo", and no
  // names give "", an empty table cell.
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

constexpr std::string_view kAccountsHelp = R"(Usage: halvory accounts [--format table|jsonl]

Lists the accounts, users and resources, with the users each one lets open its
calendar by proxy and when a user last signed in.

  --format table  an aligned table (the default); on a terminal it fits the
                  terminal's width, cells cut short ending in "…"
  --format jsonl  JSON Lines, one object per account: name, kind (user or
                  resource), grants_proxy_access_to (a list of user names),
                  last_sign_in (UTC, left out when never); json is another
                  name for it
)";

void ListAccounts(Context& context) {
  bool json_lines = JsonLinesChosen(context.args);
  Store store = OpenStoreToRead();
  std::vector<AccountSummary> accounts = store.Accounts();
  // With JSON Lines no accounts prints nothing at all; the table form instead prints a sentence
  // naming the store's file.
  if (json_lines) {
    for (const AccountSummary& summary : accounts) context.out << AccountJson(summary) << '\n';
    return;
  }
  if (accounts.empty()) {
    context.out << "No accounts in " << ical::Printable(store.path()) << ".\n";
    return;
  }
  TextTable table({"Name", "Kind", "Grants proxy access to", "Last sign-in"});
  for (const AccountSummary& summary : accounts) {
    // Every cell goes through Printable, and a user who has never signed in gets an empty Last
    // sign-in cell from value_or("").
    table.AddRow({ical::Printable(summary.account.name),
                  summary.account.kind == AccountKind::kUser ? "user" : "resource",
                  ical::Printable(Joined(summary.proxies)),
                  ical::Printable(summary.signed_in_at.value_or(""))});
  }
  // The terminal's column count is passed on so the table can fit its width.
  table.Print(context.out, context.terminal.columns);
}

constexpr std::string_view kAccountsAddHelp = R"(Usage: halvory accounts add NAME [--resource]

Adds a user account named NAME, or with --resource a resource account (a room,
a projector) that users can be given proxy access to. Names are kept exactly as
given.
)";

void AddAccount(Context& context) {
  const std::string& name = context.args.plain[0];
  // Refused before the store is opened, which would create it.
  if (name.empty()) throw StoreError("An account name cannot be empty");
  // kCreate, so adding the first account makes the store if there is none yet; the empty-name
  // check above keeps a refused name from creating it.
  Store store = OpenStore(Store::OpenMode::kCreate);
  bool resource = context.args.Has("--resource");
  store.AddAccount(name, resource ? AccountKind::kResource : AccountKind::kUser);
  context.out << "Added " << (resource ? "resource" : "user") << " account " << Shown(name)
              << ".\n";
}

constexpr std::string_view kAccountsRemoveHelp = R"(Usage: halvory accounts remove NAME

Removes the account named NAME and its grants. An account whose calendar holds
items is kept.
)";

void RemoveAccount(Context& context) {
  // kExisting, so removing from a store that does not exist never creates one.
  Store store = OpenStore(Store::OpenMode::kExisting);
  store.RemoveAccount(context.args.plain[0]);
  context.out << "Removed account " << Shown(context.args.plain[0]) << ".\n";
}

std::string RequiredValue(const Arguments& args, std::string_view option) {
  // Value returns the fallback "" both when the option is absent and when it is given empty, so
  // "--to=" and a missing --to are both "missing --to USER".
  std::string value = args.Value(option, "");
  if (value.empty()) throw UsageError("missing " + std::string(option) + " USER");
  return value;
}

constexpr std::string_view kGrantHelp = R"(Usage: halvory grant NAME --to USER

Lets the user USER open the calendar of NAME (a user or a resource) by proxy.
A USER who has no account yet (who has never signed in) gets a user account,
as the first sign-in would make it.
)";

// A user who has never signed in has no account yet; the grant makes it, as the first sign-in
// would, so that access can be given before the user's first conversion.
void Grant(Context& context) {
  std::string user = RequiredValue(context.args, "--to");
  const std::string& owner = context.args.plain[0];
  Store store = OpenStore(Store::OpenMode::kExisting);
  // The owner is checked only when the user is new, so a missing owner fails before a user account
  // is added; when the user already exists, judging the owner is left to store.Grant.
  if (!store.FindAccount(user)) {
    if (!store.FindAccount(owner)) throw StoreError(NoAccountText(owner));
    store.AddAccount(user, AccountKind::kUser);
    context.out << "Added user account " << Shown(user) << ".\n";
  }
  // Runs after any new account is added, so the grant always finds its user.
  store.Grant(owner, user);
  context.out << Shown(user) << " may now open " << Shown(owner) << "'s calendar by proxy.\n";
}

constexpr std::string_view kRevokeHelp = R"(Usage: halvory revoke NAME --from USER

Takes back USER's proxy access to the calendar of NAME.
)";

void Revoke(Context& context) {
  std::string user = RequiredValue(context.args, "--from");
  Store store = OpenStore(Store::OpenMode::kExisting);
  store.Revoke(context.args.plain[0], user);
  context.out << Shown(user) << " may no longer open " << Shown(context.args.plain[0])
              << "'s calendar by proxy.\n";
}

}  // namespace

// Each entry's count matches how many plain arguments its handler reads: 0 for the listing, 1 for
// the others, which read plain[0].
std::vector<Command> AccountCommands() {
  return {
      {"accounts", kAccountsHelp, {{"--format", true}}, 0, ListAccounts},
      {"accounts add", kAccountsAddHelp, {{"--resource", false}}, 1, AddAccount},
      {"accounts remove", kAccountsRemoveHelp, {}, 1, RemoveAccount},
      {"grant", kGrantHelp, {{"--to", true}}, 1, Grant},
      {"revoke", kRevokeHelp, {{"--from", true}}, 1, Revoke},
  };
}

}  // namespace halvory::cli

// Accounts and proxy grants.
#include <sqlite3.h>

#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

// The stored kind text is "user" or "resource"; KindFromText below reads back any text other than
// exactly "resource" as a user.
const char* KindText(AccountKind kind) { return kind == AccountKind::kUser ? "user" : "resource"; }

AccountKind KindFromText(std::string_view text) {
  return text == "resource" ? AccountKind::kResource : AccountKind::kUser;
}

}  // namespace

std::string NotAUserText(std::string_view name) {
  return ShownName(name) + " is a resource account; only a user can sign in";
}

// The upsert makes a new user, or refreshes signed_in_at on an existing one; for a resource of
// that name the WHERE clause leaves the row untouched, so the read that follows sees its kind and
// refuses the sign-in.
Account Store::SignIn(std::string_view user) {
  Prepare("INSERT INTO account (name, kind, signed_in_at) VALUES (?1, 'user', " HALVORY_NOW
          ") "
          "ON CONFLICT (name) DO UPDATE SET signed_in_at = excluded.signed_in_at "
          "WHERE kind = 'user'",
          kWriteAction)
      .Bind(1, user)
      .Step();
  // The account is read back rather than built here, because the upsert returns no row and the
  // kind of a conflicting row must be checked.
  Account account = RequireAccount(user);
  if (account.kind != AccountKind::kUser) {
    throw StoreError(NotAUserText(user));
  }
  return account;
}

std::optional<Account> Store::FindAccount(std::string_view name) {
  Statement statement = Prepare("SELECT id, kind FROM account WHERE name = ?1", kReadAction);
  statement.Bind(1, name);
  // No row for the name gives nullopt; the returned name is the argument, copied.
  if (!statement.Step()) return std::nullopt;
  return Account{statement.Int(0), std::string(name), KindFromText(*statement.Text(1))};
}

Account Store::RequireAccount(std::string_view name) {
  std::optional<Account> account = FindAccount(name);
  if (!account) throw StoreError(NoAccountText(name));
  return *account;
}

// True when a grant row exists for exactly this pair: owner first, user second.
bool Store::HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id) {
  Statement statement =
      Prepare("SELECT 1 FROM proxy_grant WHERE owner_id = ?1 AND user_id = ?2", kReadAction);
  statement.Bind(1, owner_id).Bind(2, user_id);
  return statement.Step();
}

Account Store::AddAccount(std::string_view name, AccountKind kind) {
  // An empty name is refused before any SQL runs.
  if (name.empty()) throw StoreError("An account name cannot be empty");
  Statement statement =
      Prepare("INSERT INTO account (name, kind) VALUES (?1, ?2) RETURNING id", kWriteAction);
  statement.Bind(1, name).Bind(2, std::string_view(KindText(kind)));
  // The id starts at 0 and is filled in only once the insert has stepped and returned it.
  Account account{0, std::string(name), kind};
  try {
    statement.Step();
    account.id = statement.Int(0);
    statement.Finish();
  } catch (const SqliteError& error) {
    // A clash on the unique name becomes a readable message; any other SQLite failure is rethrown
    // unchanged.
    if (error.code() == SQLITE_CONSTRAINT_UNIQUE) {
      throw StoreError("An account named " + ShownName(name) + " already exists");
    }
    throw;
  }
  return account;
}

void Store::RemoveAccount(std::string_view name) {
  Account account = RequireAccount(name);
  {
    // Reset before the delete: a write that starts inside an open read is refused at once when
    // another program writes, instead of waiting its turn.
    Statement count = Prepare("SELECT count(*) FROM item WHERE account_id = ?1", kReadAction);
    count.Bind(1, account.id);
    // The count is only for the message, for example ItemCount(3) for three items; the delete
    // below still guards against items added after this check.
    if (count.Step() && count.Int(0) > 0) {
      throw StoreError("Cannot remove " + ShownName(account.name) + ": its calendar holds " +
                       ItemCount(count.Int(0)));
    }
  }
  try {
    Prepare("DELETE FROM account WHERE id = ?1", kWriteAction).Bind(1, account.id).Step();
  } catch (const SqliteError& error) {
    // An item that arrived in between: the foreign key refuses the delete.
    if (error.code() != SQLITE_CONSTRAINT_FOREIGNKEY) throw;
    throw StoreError("Cannot remove " + ShownName(account.name) +
                     ": items are being added to its calendar");
  }
}

// Both accounts must exist, and only a user can receive proxy access. ON CONFLICT DO NOTHING makes
// a repeated grant succeed silently rather than fail.
void Store::Grant(std::string_view owner, std::string_view user) {
  Account from = RequireAccount(owner);
  Account to = RequireAccount(user);
  if (to.kind != AccountKind::kUser) {
    throw StoreError(ShownName(to.name) +
                     " is a resource account; only a user can be given proxy access");
  }
  if (from.id == to.id)
    throw StoreError(ShownName(from.name) + " cannot grant proxy access to itself");
  Prepare("INSERT INTO proxy_grant (owner_id, user_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
          kWriteAction)
      .Bind(1, from.id)
      .Bind(2, to.id)
      .Step();
}

// Unlike Grant, Revoke does not check the kind. sqlite3_changes counts the rows the delete
// removed, so 0 means there was no such grant, and that is an error.
void Store::Revoke(std::string_view owner, std::string_view user) {
  Account from = RequireAccount(owner);
  Account to = RequireAccount(user);
  Prepare("DELETE FROM proxy_grant WHERE owner_id = ?1 AND user_id = ?2", kWriteAction)
      .Bind(1, from.id)
      .Bind(2, to.id)
      .Step();
  if (sqlite3_changes(db_) == 0) {
    throw StoreError(ShownName(from.name) + " has not granted proxy access to " +
                     ShownName(to.name));
  }
}

// Two passes: the first lists the accounts sorted case-insensitively, with the exact name as a
// tie-break. The second appends each grantee's name to its owner's summary, in the same order, so
// each proxies list comes out sorted.
std::vector<AccountSummary> Store::Accounts() {
  std::vector<AccountSummary> accounts;
  std::map<std::int64_t, std::size_t> index;
  {
    Statement statement = Prepare(
        "SELECT id, name, kind, signed_in_at FROM account ORDER BY name COLLATE NOCASE, name",
        kReadAction);
    while (statement.Step()) {
      // index maps an account id to its position in accounts; for example, id 7 read third gives
      // index[7] = 2.
      index[statement.Int(0)] = accounts.size();
      // The sign-in time is left as Text returns it, not dereferenced, unlike the name and kind.
      accounts.push_back(
          {Account{statement.Int(0), *statement.Text(1), KindFromText(*statement.Text(2))},
           {},
           statement.Text(3)});
    }
  }
  Statement grants = Prepare(
      "SELECT g.owner_id, u.name FROM proxy_grant AS g JOIN account AS u ON u.id = g.user_id "
      "ORDER BY u.name COLLATE NOCASE, u.name",
      kReadAction);
  while (grants.Step()) {
    // A grant whose owner_id has no entry in index is skipped.
    if (auto it = index.find(grants.Int(0)); it != index.end()) {
      accounts[it->second].proxies.push_back(*grants.Text(1));
    }
  }
  return accounts;
}

}  // namespace halvory

// The stand-in server's store: one SQLite database holding accounts, proxy grants and items.
//
// Commits. An item is one transaction: AddItem opens a write transaction, the item's puts join
// it, and it commits when the item's last reference is released (ReleaseItem), when the next
// item is added, or when the session ends (EndSession), whichever comes first; so an item reaches
// the disk whole, in one commit. Any other change is committed when its call returns, or with
// the open item when there is one. All the Store objects of one process on one file share one
// connection, so a read in the process sees an open item at once; other processes see it at its
// commit.
//
// Journal and sync: a write-ahead journal (WAL) with synchronous = NORMAL, because of what the
// store promises:
//  (a) after kill -9 at any moment the store passes integrity_check and holds a prefix of what
//      was added, each item whole. A commit is in the WAL (written, not yet synced) before COMMIT
//      returns, and a killed process's writes are the kernel's to finish, at any sync level;
//      frames of a transaction that never committed (spilled pages of an open item) carry no
//      commit mark and recovery ignores them. Nothing half-made can be read back.
//  (b) an item counted in a completion box survives kill -9 right after the box: the converter
//      releases each item at the end of PostToHV, before it counts it, so its commit has
//      returned before the box appears; as in (a), no sync is needed to outlive the process.
//  (c) a power loss never corrupts the store. In WAL mode NORMAL syncs the WAL before every
//      checkpoint and the database after it, and recovery discards torn or unsynced frames by
//      their checksums, so a power loss can only take the commits since the last sync: the last
//      moments of a run (or of one whose box is up while its session goes on). EndSession
//      syncs, so a run whose session has ended is kept whole.
//  FULL would add a sync to every commit, one per item, and the store would run at the speed of
//  the disk's flushes rather than of its writes, to keep each single item across a power loss,
//  which no promise asks for.
//
// Writers take turns: a write waits up to kBusyTimeoutMs for another connection's transaction
// (which lasts one item), then fails saying how long it waited.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvory {

// What the user reads when the store refuses: names the store file and the reason.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& text, int sqlite_code = 0)
      : std::runtime_error(text), sqlite_code_(sqlite_code) {}
  // The extended SQLite result code behind the failure; 0 for the store's own refusals.
  [[nodiscard]] int sqlite_code() const { return sqlite_code_; }

 private:
  int sqlite_code_;
};

enum class AccountKind { kUser, kResource };

struct Account {
  std::int64_t id = 0;
  std::string name;
  AccountKind kind = AccountKind::kUser;
};

struct AccountSummary {
  Account account;
  std::vector<std::string> proxies;         // the users who may open this account's calendar
  std::optional<std::string> signed_in_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

enum class TextField { kSubject, kBody };
enum class DateField { kStart, kEnd, kDue };

// A date as the item received it, and the local date and time read from it (ISO 8601).
struct DateValue {
  std::string text;
  std::string at;
};

struct Item {
  std::int64_t id = 0;  // ascending in the order the items were added
  std::string uid;
  std::string class_name;
  std::optional<std::string> subject;
  std::optional<DateValue> start;
  std::optional<DateValue> end;
  std::optional<DateValue> due;
  std::optional<std::string> body;
  bool on_calendar = false;
  std::string changed_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

// An account name as error texts show it: quoted when it is empty, has blanks at either end or
// holds control characters, as is otherwise.
[[nodiscard]] std::string ShownName(std::string_view name);

// The user-facing texts for a missing account and a missing grant; the server and the command
// both use them.
[[nodiscard]] std::string NoAccountText(std::string_view name);
[[nodiscard]] std::string NoProxyAccessText(std::string_view name);

class Store {
 public:
  // The schema this build writes; a store with a newer one is refused rather than misread.
  static constexpr int kSchemaVersion = 1;
  // How long a write waits for another connection's transaction before it fails; the
  // environment's HALVORY_BUSY_TIMEOUT_MS, when set, replaces it.
  static constexpr int kBusyTimeoutMs = 30000;

  enum class OpenMode {
    kCreate,    // creates the file (and its folder) when missing
    kExisting,  // refuses a missing file
    kReadOnly,  // refuses a missing file; changes nothing, not even the journal files, so a
                // store in a folder that cannot be written can still be read
  };

  Store(std::string path, OpenMode mode);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // The user's account, created on first use; stamps the sign-in, so a store that cannot be
  // written fails here rather than at the first item.
  Account SignIn(std::string_view user);

  [[nodiscard]] std::optional<Account> FindAccount(std::string_view name);
  [[nodiscard]] bool HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id);
  Account AddAccount(std::string_view name, AccountKind kind);
  // Refused while the account's calendar holds items: removing an account never loses items.
  void RemoveAccount(std::string_view name);
  // Lets the user account `user` open owner's calendar; granting twice changes nothing.
  void Grant(std::string_view owner, std::string_view user);
  void Revoke(std::string_view owner, std::string_view user);
  [[nodiscard]] std::vector<AccountSummary> Accounts();

  // Commits the open item, then opens the new item's transaction.
  [[nodiscard]] std::int64_t AddItem(std::int64_t account_id, std::string_view class_name);
  // The open item's values are kept and written together, once, before the next statement of
  // the connection (a read included) or its commit; any other item's at once.
  void SetText(std::int64_t item_id, TextField field, std::string text);
  void SetDate(std::int64_t item_id, DateField field, DateValue value);
  void SetOnCalendar(std::int64_t item_id, bool on_calendar);
  // The item's last reference is gone: commits it if its transaction is the open one. A failed
  // commit cannot be raised here; the next AddItem raises it.
  void ReleaseItem(std::int64_t item_id) noexcept;
  // A session on this store ended: commits the open item and syncs what was written.
  void EndSession() noexcept;
  [[nodiscard]] std::vector<Item> Items(std::int64_t account_id);

  class Connection;

 private:
  class Statement;
  friend class Statement;

  void Configure();
  void EnsureSchema();
  void CheckSchemaReadOnly();
  void Execute(const char* sql, const char* action);
  [[noreturn]] void Fail(const char* action, int code) const;
  Statement Prepare(const char* sql, const char* action);
  Statement PrepareUnflushed(const char* sql, const char* action);
  Account RequireAccount(std::string_view name);
  void RequireChanged(std::int64_t item_id);
  void CommitOpenItem();
  void FlushOpenItem();

  std::string path_;
  std::shared_ptr<Connection> connection_;
  sqlite3* db_ = nullptr;  // connection_'s
};

}  // namespace halvory

// The stand-in server's SQLite store: one database holding accounts, proxy grants and items.
// Items are committed whole, in groups, and everything is committed when a session rests or
// ends; store_items.cpp says why that keeps every promise, store_connection.cpp how files open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvory/item_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvory {

// A refusal of SQLite's own, with the extended result code behind it, for the store's branches
// on what SQLite refused (a name taken, an account still in use).
class SqliteError : public StoreError {
 public:
  SqliteError(const std::string& text, int code) : StoreError(text), code_(code) {}
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

class Store final : public ItemStore, public StoreMarks, public StoreAnswers {
 public:
  // The schema this build writes; a store with a newer one is refused rather than misread.
  static constexpr int kSchemaVersion = 2;
  // How long a write waits for another connection's transaction before it fails; the
  // environment's HALVORY_BUSY_TIMEOUT_MS, from 1 to kMaxBusyTimeoutMs, replaces it.
  static constexpr int kBusyTimeoutMs = 30000;
  static constexpr int kMaxBusyTimeoutMs = 3600000;
  // A group of items closes at the first item added after it holds this many, or after it has
  // been open this long.
  static constexpr std::size_t kGroupItems = 500;
  static constexpr int kGroupMs = 50;

  enum class OpenMode {
    kCreate,    // creates the file (and its folder) when missing
    kExisting,  // refuses a missing file
    kReadOnly,  // refuses a missing file and never writes; a store whose file or folder cannot
                // be written is opened read-only, so it can still be read
  };

  // Refuses, without touching it, a path that is not a regular file (or missing, with kCreate)
  // and a file that is not a store of this halvory.
  Store(std::string path, OpenMode mode);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // What opening the store at path for writing, and signing user in, would raise, found
  // without writing or making anything: the file judged as every open judges it, then its
  // folder and file writable and the user no resource, or, for a missing store, the folders and
  // the file it would be made as.
  static void CheckSignIn(const std::string& path, std::string_view user);

  // The user's account, created on first use; stamps the sign-in, so a store that cannot be
  // written fails here rather than at the first item.
  Account SignIn(std::string_view user) override;

  [[nodiscard]] std::optional<Account> FindAccount(std::string_view name) override;
  [[nodiscard]] bool HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id) override;
  Account AddAccount(std::string_view name, AccountKind kind);
  // Refused while the account's calendar holds items: removing an account never loses items.
  void RemoveAccount(std::string_view name);
  // Lets the user account `user` open owner's calendar; granting twice changes nothing.
  void Grant(std::string_view owner, std::string_view user);
  void Revoke(std::string_view owner, std::string_view user);
  [[nodiscard]] std::vector<AccountSummary> Accounts();

  // Finishes the item before, commits the group when it is full or old, then opens the new
  // item; its row is written when it is finished.
  [[nodiscard]] std::int64_t AddItem(std::int64_t account_id, std::string_view class_name) override;
  // The item being made keeps its values and writes them together, once, before the next
  // statement of the connection (a read included); any other item's at once.
  void SetText(std::int64_t item_id, TextField field, std::string text) override;
  void SetDate(std::int64_t item_id, DateField field, DateValue value) override;
  void SetOnCalendar(std::int64_t item_id, bool on_calendar) override;
  // A put of the item being made was refused: the item leaves nothing.
  void DropItem(std::int64_t item_id) noexcept override;
  // Commits everything this connection holds back, or raises why not, naming how many items of
  // this session the store holds ("the store holds 10 items of this run"). The count is read
  // after the commit: the user who reads it, and converts again or not, is told what is in the
  // store, not what a later commit might keep.
  void Rest() override;
  [[nodiscard]] std::string HeldText() const override;
  // "stand-in store ID": the store's own id, made the first time it is asked for and kept
  // inside the file, the same by whatever path the file is reached, another for a store made
  // anew.
  [[nodiscard]] std::string Identity() override;

  [[nodiscard]] StoreMarks* Marks() override { return this; }
  // From now on, the items this session keeps whole are counted for the client's run under
  // name, from zero; the count is written in the commit of the items it counts, so that it
  // never speaks of an item the store does not hold, nor misses one. An item that leaves
  // nothing is not counted. The item being made, and a count begun before, are first committed.
  void CountFrom(std::string_view name, std::int64_t run) override;
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> MarksOf(
      std::string_view name) override;

  // Items are answered at their group's commit: added, or refused with the commit's reason
  // when the group is lost, so a client tells only what the store kept.
  [[nodiscard]] StoreAnswers* Answers() override { return this; }
  [[nodiscard]] std::int64_t LastItem() const override { return last_item_; }
  [[nodiscard]] std::vector<ItemAnswer> TakeAnswers() override;

  // Calls visit for each item of the account in the order added, one at a time.
  void WalkItems(std::int64_t account_id, const std::function<void(const Item&)>& visit) override;
  // Runs reads in one read transaction: every walk in it sees the store as the first saw it.
  // No item may be added meanwhile.
  void ReadTogether(const std::function<void()>& reads);
  // Every item at once, for small calendars.
  [[nodiscard]] std::vector<Item> Items(std::int64_t account_id);

  class Connection;

 private:
  class Statement;
  friend class Statement;

  void Open(OpenMode mode);
  void OpenConnection(const std::string& name, int flags, int timeout_ms);
  // Refuses a file whose first bytes are no store's; returns the application id they hold
  // (0 for a store made before stores carried one).
  [[nodiscard]] std::uint32_t RequireStoreBytes() const;
  void Configure();
  void CheckSchema();
  void Execute(const char* sql, const char* action);
  [[noreturn]] void Fail(const char* action, int code) const;
  // Raises when the connection was retired (Connection::Retire).
  void RequireConnection(const char* action) const;
  Statement Prepare(const char* sql, const char* action);
  Statement PrepareUnflushed(const char* sql, const char* action);
  Account RequireAccount(std::string_view name);
  void RequireChanged(std::int64_t item_id);
  void FlushOpenItem();
  void InsertOpenItem();
  void ForgetWrittenPuts();
  void FinishOpenItem();
  void CommitGroup();
  void LoseGroup() const;
  void CreateMarkTables();
  void WriteMarks();
  // A session on this store ended and rested: syncs what was written.
  void Ended() noexcept override;
  [[nodiscard]] const std::string& Now() const;

  std::string path_;
  std::string full_name_;  // SQLite's name of the file, beside which its journal files are
  std::shared_ptr<Connection> connection_;
  sqlite3* db_ = nullptr;  // connection_'s
  // This session's items: committed, and whole in the open group.
  mutable std::int64_t kept_items_ = 0;
  mutable std::int64_t grouped_items_ = 0;
  // The client's count of this session's items (CountFrom): its name and run, the session's
  // items before it began, and what the store holds of it.
  struct Count {
    std::string name;
    std::int64_t run = 0;
    std::int64_t before = 0;
    std::int64_t written = 0;
  };
  std::optional<Count> count_;
  // The answers, kept from the first TakeAnswers on; this session's items in the open group.
  bool keep_answers_ = false;
  std::vector<ItemAnswer> answers_;
  std::vector<std::int64_t> grouped_ids_;
  std::int64_t last_item_ = 0;
  void AnswerGroup(ItemAnswer::Kind kind, const std::string& reason);
};

}  // namespace halvory

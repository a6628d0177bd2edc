// What the store's parts share: the one connection per file and process, its statement cache,
// the open group of items, and the statement wrapper. Only the store's own files include it.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvory/sqlite/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvory {

inline constexpr const char* kOpenAction = "Cannot open the store";
inline constexpr const char* kReadAction = "Cannot read the store";
inline constexpr const char* kWriteAction = "Cannot write to the store";
// Another program's SQLite database.
inline constexpr const char* kOtherKind = "the file is a database of some other kind, not a store";

// Why SQLite could not open the store at path, in the words a user needs: the file that cannot
// be read, the folder or file that cannot be written; sqlite_text when none of these. full_name
// is the file's, whose folder holds its journal files.
[[nodiscard]] std::string CantOpenReason(const std::string& path, const std::string& full_name,
                                         const char* sqlite_text);

// Why name, a resource account, cannot sign in.
[[nodiscard]] std::string NotAUserText(std::string_view name);

// Written into every store this halvory makes (PRAGMA application_id), so a file is known for one
// by its first bytes. "Halv".
inline constexpr std::uint32_t kApplicationId = 0x48616C76;
// The statement that writes it.
[[nodiscard]] const std::string& StampApplicationId();

#define HALVORY_NOW "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"

using Clock = std::chrono::steady_clock;

// Which file a name stood for when it was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One SQLite connection per store file and process, shared by every Store object on that file.
// Used from one thread.
class Store::Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Closes the connection for good, its sessions' later calls failing: its file is no longer the
  // one at the store's path.
  void Retire();

  // The item being made, inside the group, and the puts it has received since the last flush,
  // which are written in one statement.
  struct OpenItem {
    std::int64_t id = 0;  // 0: none
    const Store* owner = nullptr;
    bool in_savepoint = false;  // written before it was finished, in a savepoint of its own
    bool inserted = false;      // its row is written; later puts update it
    std::int64_t account_id = 0;
    std::string class_name;
    std::string added_at;
    unsigned puts = 0;  // PutBit
    std::string subject;
    std::string body;
    std::array<DateValue, 3> dates;
    bool on_calendar = false;
  };

  sqlite3* db = nullptr;
  pid_t pid = 0;  // a child of fork() opens its own
  std::map<const char*, sqlite3_stmt*> statements;
  std::map<unsigned, std::pair<std::string, sqlite3_stmt*>> flushes;

  // The group: one write transaction holding whole items.
  bool group_open = false;
  Clock::time_point group_started;
  std::size_t group_items = 0;  // whole items in the group
  OpenItem open_item;
  std::int64_t next_id = 0;    // the id the next item gets while the group is open
  std::vector<Store*> stores;  // the sessions on this connection, whose counts a commit moves

  std::uint64_t uid_half = std::mt19937_64{std::random_device{}()}();  // of the items' uids
  std::time_t now_second = 0;
  std::string now_text;

  FileIdentity file;      // the store file the connection opened
  std::string full_name;  // SQLite's name for it

  bool mark_tables = false;            // made, or found, in this connection
  int schema = Store::kSchemaVersion;  // the store's, as its header says

  bool written = false;  // committed since the last sync
  int timeout_ms = kBusyTimeoutMs;
  Clock::time_point wait_started;
  bool gave_up = false;  // the busy wait of the statement that just failed ran out
};

// A cached prepared statement, reset and unbound when it goes out of scope.
class Store::Statement {
 public:
  Statement(const Store* store, sqlite3_stmt* statement, const char* action)
      : store_(store), statement_(statement), action_(action) {}
  Statement(Statement&& other) noexcept
      : store_(other.store_),
        statement_(std::exchange(other.statement_, nullptr)),
        action_(other.action_) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // The text is not copied: it must outlive the statement's run, which ends with this object.
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, std::int64_t number);

  // Runs a statement with RETURNING to its end: in autocommit the change commits there, and a
  // failed commit must not go unnoticed.
  void Finish() {
    while (Step()) {
    }
  }
  // True while there is a row to read.
  bool Step();

  [[nodiscard]] std::int64_t Int(int column) const;
  [[nodiscard]] std::optional<std::string> Text(int column) const;

 private:
  void Check(int code) const;
  const Store* store_;
  sqlite3_stmt* statement_;
  const char* action_;
};

// "30 seconds", "1.5 seconds", "1 second".
[[nodiscard]] std::string Duration(int milliseconds);

// Makes every SQLite connection of the process lock through its own descriptors
// (store_locks.cpp); true when the system has such locks. Called before a store opens.
bool UseDescriptorLocks();

// From now on SQLite opens the journal files of full_name, a file a store opens (as SQLite names
// it, FullName), only when they are the store's own (store_companions.cpp): they are never
// followed as links, and a new one gets the store file's mode. False when the system's SQLite
// cannot be told so.
bool GuardCompanions(const std::string& full_name);
// Why a journal file of a guarded store was refused since the last call on this thread, as the
// store's messages say it ("its journal PATH-wal is a FIFO, not a file").
[[nodiscard]] std::optional<std::string> TakeCompanionRefusal();
// The file a guarded name stood for when SQLite last opened it on this thread.
[[nodiscard]] std::optional<FileIdentity> TakeOpenedMain();
// The name SQLite gives path's file: absolute, links followed; none when SQLite cannot name it.
[[nodiscard]] std::optional<std::string> FullName(const std::string& path);
// The longest such name SQLite opens as a store.
[[nodiscard]] std::size_t MaxFullNameLength();

// "the store is damaged (WHAT)": how every text says that the file is a store, but not whole.
[[nodiscard]] std::string Damaged(const std::string& what);

// The folder a store file is in, "." for a bare name.
[[nodiscard]] std::string FolderOf(const std::string& path);

}  // namespace halvory

#include "halvory/store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "halvory/schema.h"

namespace halvory {
namespace {

constexpr const char* kOpenAction = "Cannot open the store";
constexpr const char* kReadAction = "Cannot read the store";
constexpr const char* kWriteAction = "Cannot write to the store";

#define HALVORY_NOW "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"

constexpr const char* kSetText[] = {
    "UPDATE item SET subject = ?2, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET body = ?2, changed_at = " HALVORY_NOW " WHERE id = ?1",
};
constexpr const char* kSetDate[] = {
    "UPDATE item SET start_text = ?2, start_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET end_text = ?2, end_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET due_text = ?2, due_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
};

using Clock = std::chrono::steady_clock;

// HALVORY_BUSY_TIMEOUT_MS when it is a positive number of milliseconds, else the default.
int BusyTimeoutMs() {
  const char* text = std::getenv("HALVORY_BUSY_TIMEOUT_MS");
  if (!text || !*text) return Store::kBusyTimeoutMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value <= 3600000 ? static_cast<int>(value)
                                                       : Store::kBusyTimeoutMs;
}

// "30 seconds", "1.5 seconds", "1 second".
std::string Duration(int milliseconds) {
  if (milliseconds == 1000) return "1 second";
  std::string text = std::to_string(milliseconds / 1000);
  if (int tenths = milliseconds % 1000 / 100; tenths != 0) text += "." + std::to_string(tenths);
  return text + " seconds";
}

const char* KindText(AccountKind kind) { return kind == AccountKind::kUser ? "user" : "resource"; }

AccountKind KindFromText(std::string_view text) {
  return text == "resource" ? AccountKind::kResource : AccountKind::kUser;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// mkdir -p for the store's folder.
void CreateFolders(const std::string& file_path) {
  std::size_t slash = file_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string folder = file_path.substr(0, slash);
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    std::string prefix = folder.substr(0, at);
    int error = ::mkdir(prefix.c_str(), 0700) == 0 ? 0 : errno;
    struct stat info;
    if (error == EEXIST)
      error = ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
      throw StoreError(std::string(kOpenAction) + " " + file_path + ": cannot create the folder " +
                       prefix + ": " + std::strerror(error));
    }
  }
}

// The columns a put sets, one bit each, in the order of the flush statement.
enum PutBit : unsigned {
  kSubjectBit = 1,
  kBodyBit = 2,
  kStartBit = 4,
  kEndBit = 8,
  kDueBit = 16,
  kOnCalendarBit = 32,
};

// The UPDATE that writes the puts of mask at once: ?1 the item, ?2 to ?10 the values.
std::string FlushSql(unsigned mask) {
  std::string sql = "UPDATE item SET ";
  if (mask & kSubjectBit) sql += "subject = ?2, ";
  if (mask & kBodyBit) sql += "body = ?3, ";
  if (mask & kStartBit) sql += "start_text = ?4, start_at = ?5, ";
  if (mask & kEndBit) sql += "end_text = ?6, end_at = ?7, ";
  if (mask & kDueBit) sql += "due_text = ?8, due_at = ?9, ";
  if (mask & kOnCalendarBit) sql += "on_calendar = ?10, ";
  return sql + "changed_at = " HALVORY_NOW " WHERE id = ?1";
}

}  // namespace

// One SQLite connection per store file and process, shared by every Store object on that file,
// with the item transaction it has open. Used from one thread.
class Store::Connection {
 public:
  ~Connection() {
    if (open_item.id != 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    for (auto& [mask, flush] : flushes) sqlite3_finalize(flush.second);
    sqlite3_close(db);
  }

  // The item whose transaction is open (id 0: none), and the puts it has received since the last
  // flush, which are written in one statement.
  struct OpenItem {
    std::int64_t id = 0;
    unsigned puts = 0;  // PutBit
    std::string subject;
    std::string body;
    std::array<DateValue, 3> dates;
    bool on_calendar = false;
  };

  sqlite3* db = nullptr;
  pid_t pid = ::getpid();  // a child of fork() opens its own
  std::map<const char*, sqlite3_stmt*> statements;
  std::map<unsigned, std::pair<std::string, sqlite3_stmt*>> flushes;
  OpenItem open_item;
  bool written = false;       // committed since the last sync
  std::string failed_commit;  // why a release could not commit its item; raised by the next write
  int timeout_ms = kBusyTimeoutMs;
  Clock::time_point wait_started;
  bool gave_up = false;  // the busy wait of the statement that just failed ran out
};

namespace {

// Another connection is writing: wait for it in short sleeps, since a writer holds the store for
// one item (or one change) at a time, until the timeout.
int WaitForTurn(void* data, int attempt) {
  auto* connection = static_cast<Store::Connection*>(data);
  const auto now = Clock::now();
  if (attempt == 0) {
    connection->wait_started = now;
    connection->gave_up = false;
  }
  if (now - connection->wait_started >= std::chrono::milliseconds(connection->timeout_ms)) {
    connection->gave_up = true;
    return 0;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::min(50 << std::min(attempt, 5), 1000)));
  return 1;
}

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<Store::Connection>>& Registry() {
  static std::map<std::string, std::weak_ptr<Store::Connection>> registry;
  return registry;
}

// The same file by whatever path it is named.
std::string RegistryKey(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

// The URI that opens the store read-only. A folder that cannot be written holds no journal
// unless one was left there; without one nothing can change the store, and SQLite reads a
// write-ahead-journal store there only when told that it is immutable.
std::string ReadOnlyUri(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  bool immutable = ::access(folder.c_str(), W_OK) != 0 && !Exists(path + "-wal");
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      uri += c;
    }
  }
  return immutable ? uri + "?immutable=1" : uri;
}

}  // namespace

std::string ShownName(std::string_view name) {
  // Error texts lose their trailing blanks on the way to the user, so a name they would change
  // is shown in quotes.
  bool plain = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
               std::none_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return plain ? std::string(name) : '"' + std::string(name) + '"';
}

std::string NoAccountText(std::string_view name) { return "No account named " + ShownName(name); }

std::string NoProxyAccessText(std::string_view name) {
  return "No proxy access to " + ShownName(name);
}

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
  ~Statement() {
    if (statement_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }

  // The text is not copied: it must outlive the statement's run, which ends with this object.
  Statement& Bind(int index, std::string_view text) {
    Check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
    return *this;
  }
  Statement& Bind(int index, std::int64_t number) {
    Check(sqlite3_bind_int64(statement_, index, number));
    return *this;
  }

  // Runs a statement with RETURNING to its end: in autocommit the change commits there, and a
  // failed commit must not go unnoticed.
  void Finish() {
    while (Step()) {
    }
  }

  // True while there is a row to read.
  bool Step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    store_->Fail(action_, code);
  }

  [[nodiscard]] std::int64_t Int(int column) const {
    return sqlite3_column_int64(statement_, column);
  }
  [[nodiscard]] std::optional<std::string> Text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string(text ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  void Check(int code) const {
    if (code != SQLITE_OK) store_->Fail(action_, code);
  }
  const Store* store_;
  sqlite3_stmt* statement_;
  const char* action_;
};

Store::Store(std::string path, OpenMode mode) : path_(std::move(path)) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::kCreate) {
    flags |= SQLITE_OPEN_CREATE;
    CreateFolders(path_);
  } else if (!Exists(path_)) {
    throw StoreError(std::string(kOpenAction) + " " + path_ + ": there is no such file");
  }
  const bool read_only = mode == OpenMode::kReadOnly;
  const std::string key = RegistryKey(path_);
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (auto shared = Registry()[key].lock(); shared && shared->pid == ::getpid()) {
      connection_ = std::move(shared);
      db_ = connection_->db;
      return;
    }
  }
  std::string name = path_;
  if (read_only) {
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    name = ReadOnlyUri(path_);
  }
  connection_ = std::make_shared<Connection>();
  int code = sqlite3_open_v2(name.c_str(), &connection_->db, flags, nullptr);
  db_ = connection_->db;
  if (code != SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    throw StoreError(std::string(kOpenAction) + " " + path_ + ": " + reason, code);
  }
  sqlite3_extended_result_codes(db_, 1);
  connection_->timeout_ms = BusyTimeoutMs();
  sqlite3_busy_handler(db_, WaitForTurn, connection_.get());
  if (read_only) {
    // Not shared: a store opened later in this process to write must not find it.
    CheckSchemaReadOnly();
    return;
  }
  Configure();
  EnsureSchema();
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::erase_if(Registry(), [](const auto& entry) { return entry.second.expired(); });
  Registry()[key] = connection_;
}

// The connection closes with its last Store, committing what is open.
Store::~Store() {
  if (connection_ && connection_.use_count() == 1 && connection_->db) EndSession();
}

void Store::Fail(const char* action, int code) const {
  Connection& connection = *connection_;
  const bool gave_up = std::exchange(connection.gave_up, false);
  // Some errors (a full disk, an I/O error) roll the whole transaction back: the open item is
  // gone with it.
  if (connection.open_item.id != 0 && sqlite3_get_autocommit(db_)) connection.open_item = {};
  if ((code & 0xFF) == SQLITE_BUSY && gave_up) {
    throw StoreError(std::string(action) + " " + path_ + ": another program kept it locked for " +
                         Duration(connection.timeout_ms),
                     code);
  }
  throw StoreError(std::string(action) + " " + path_ + ": " + sqlite3_errmsg(db_), code);
}

// Every statement sees the open item's puts: they are written first.
Store::Statement Store::Prepare(const char* sql, const char* action) {
  FlushOpenItem();
  return PrepareUnflushed(sql, action);
}

Store::Statement Store::PrepareUnflushed(const char* sql, const char* action) {
  auto& statements = connection_->statements;
  auto it = statements.find(sql);
  if (it == statements.end()) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) Fail(action, code);
    it = statements.emplace(sql, statement).first;
  }
  return Statement(this, it->second, action);
}

// For the statements run once per connection, which are not worth caching.
void Store::Execute(const char* sql, const char* action) {
  while (*sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(db_, sql, -1, &statement, &tail);
    if (code != SQLITE_OK) Fail(action, code);
    if (statement) {
      do code = sqlite3_step(statement);
      while (code == SQLITE_ROW);
      sqlite3_finalize(statement);
      if (code != SQLITE_DONE) Fail(action, code);
    }
    sql = tail;
  }
}

void Store::Configure() {
  Execute("PRAGMA foreign_keys = ON", kOpenAction);
  {
    Statement journal = Prepare("PRAGMA journal_mode = WAL", kOpenAction);
    std::string mode = journal.Step() ? journal.Text(0).value_or("") : "";
    if (mode != "wal") {
      throw StoreError(std::string(kOpenAction) + " " + path_ +
                       ": it cannot keep a write-ahead journal (journal mode " + mode + ")");
    }
  }
  // Why NORMAL, and not FULL: the promises in store.h. With NORMAL the syncs come with the
  // checkpoints: one every 10,000 journal pages (about 2,500 items) rather than SQLite's 1,000.
  Execute("PRAGMA synchronous = NORMAL", kOpenAction);
  Execute("PRAGMA wal_autocheckpoint = 10000", kOpenAction);
}

void Store::EnsureSchema() {
  auto version = [this] {
    Statement statement = Prepare("PRAGMA user_version", kOpenAction);
    return statement.Step() ? statement.Int(0) : 0;
  };
  if (std::int64_t found = version(); found == kSchemaVersion) {
    return;
  } else if (found > kSchemaVersion) {
    throw StoreError(std::string(kOpenAction) + " " + path_ +
                     ": it was written by a newer halvory (schema " + std::to_string(found) +
                     ", this one knows " + std::to_string(kSchemaVersion) + ")");
  }

  // Another process may be creating the schema at the same moment: decide inside the lock.
  Execute("BEGIN IMMEDIATE", kOpenAction);
  try {
    std::int64_t found = version();
    if (found == 0) {
      Statement tables = Prepare("SELECT count(*) FROM sqlite_schema", kOpenAction);
      if (tables.Step() && tables.Int(0) != 0) {
        throw StoreError(std::string(kOpenAction) + " " + path_ +
                         ": the file is a database of some other kind");
      }
    }
    if (found == 0) Execute(kStoreSchema, kOpenAction);
    Execute("COMMIT", kOpenAction);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// A read-only store is read as it is: one that is not at this build's schema is refused.
void Store::CheckSchemaReadOnly() {
  Statement statement = Prepare("PRAGMA user_version", kOpenAction);
  std::int64_t found = statement.Step() ? statement.Int(0) : 0;
  if (found == kSchemaVersion) return;
  std::string reason = found > kSchemaVersion
                           ? "it was written by a newer halvory (schema " + std::to_string(found) +
                                 ", this one knows " + std::to_string(kSchemaVersion) + ")"
                           : "it is not a store of this halvory (schema " + std::to_string(found) +
                                 "), and opened read-only it cannot be set up";
  throw StoreError(std::string(kOpenAction) + " " + path_ + ": " + reason);
}

Account Store::SignIn(std::string_view user) {
  Prepare("INSERT INTO account (name, kind, signed_in_at) VALUES (?1, 'user', " HALVORY_NOW
          ") "
          "ON CONFLICT (name) DO UPDATE SET signed_in_at = excluded.signed_in_at "
          "WHERE kind = 'user'",
          kWriteAction)
      .Bind(1, user)
      .Step();
  Account account = RequireAccount(user);
  if (account.kind != AccountKind::kUser) {
    throw StoreError(ShownName(user) + " is a resource account; only a user can sign in");
  }
  return account;
}

std::optional<Account> Store::FindAccount(std::string_view name) {
  Statement statement = Prepare("SELECT id, kind FROM account WHERE name = ?1", kReadAction);
  statement.Bind(1, name);
  if (!statement.Step()) return std::nullopt;
  return Account{statement.Int(0), std::string(name), KindFromText(*statement.Text(1))};
}

Account Store::RequireAccount(std::string_view name) {
  std::optional<Account> account = FindAccount(name);
  if (!account) throw StoreError(NoAccountText(name));
  return *account;
}

bool Store::HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id) {
  Statement statement =
      Prepare("SELECT 1 FROM proxy_grant WHERE owner_id = ?1 AND user_id = ?2", kReadAction);
  statement.Bind(1, owner_id).Bind(2, user_id);
  return statement.Step();
}

Account Store::AddAccount(std::string_view name, AccountKind kind) {
  if (name.empty()) throw StoreError("An account name cannot be empty");
  Statement statement =
      Prepare("INSERT INTO account (name, kind) VALUES (?1, ?2) RETURNING id", kWriteAction);
  statement.Bind(1, name).Bind(2, std::string_view(KindText(kind)));
  Account account{0, std::string(name), kind};
  try {
    statement.Step();
    account.id = statement.Int(0);
    statement.Finish();
  } catch (const StoreError& error) {
    if (error.sqlite_code() == SQLITE_CONSTRAINT_UNIQUE) {
      throw StoreError("An account named " + ShownName(name) + " already exists");
    }
    throw;
  }
  return account;
}

void Store::RemoveAccount(std::string_view name) {
  Account account = RequireAccount(name);
  Statement count = Prepare("SELECT count(*) FROM item WHERE account_id = ?1", kReadAction);
  count.Bind(1, account.id);
  if (count.Step() && count.Int(0) > 0) {
    std::int64_t items = count.Int(0);
    throw StoreError("Cannot remove " + ShownName(account.name) + ": its calendar holds " +
                     std::to_string(items) + (items == 1 ? " item" : " items"));
  }
  // Should an item arrive in between, the foreign key refuses the delete.
  Prepare("DELETE FROM account WHERE id = ?1", kWriteAction).Bind(1, account.id).Step();
}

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

std::vector<AccountSummary> Store::Accounts() {
  std::vector<AccountSummary> accounts;
  std::map<std::int64_t, std::size_t> index;
  {
    Statement statement = Prepare(
        "SELECT id, name, kind, signed_in_at FROM account ORDER BY name COLLATE NOCASE, name",
        kReadAction);
    while (statement.Step()) {
      index[statement.Int(0)] = accounts.size();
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
    if (auto it = index.find(grants.Int(0)); it != index.end()) {
      accounts[it->second].proxies.push_back(*grants.Text(1));
    }
  }
  return accounts;
}

std::int64_t Store::AddItem(std::int64_t account_id, std::string_view class_name) {
  Connection& connection = *connection_;
  if (!connection.failed_commit.empty()) {
    throw StoreError(std::string(kWriteAction) + " " + path_ + ": " +
                     std::exchange(connection.failed_commit, {}));
  }
  CommitOpenItem();
  Execute("BEGIN IMMEDIATE", kWriteAction);
  std::int64_t id = 0;
  try {
    Statement statement = PrepareUnflushed(
        "INSERT INTO item (account_id, class, added_at, changed_at) "
        "VALUES (?1, ?2, " HALVORY_NOW ", " HALVORY_NOW ") RETURNING id",
        kWriteAction);
    statement.Bind(1, account_id).Bind(2, class_name);
    statement.Step();
    id = statement.Int(0);
    statement.Finish();
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  connection.open_item = {};
  connection.open_item.id = id;
  return id;
}

void Store::FlushOpenItem() {
  Connection::OpenItem& item = connection_->open_item;
  if (item.puts == 0) return;
  auto& flush = connection_->flushes[item.puts];
  if (!flush.second) {
    flush.first = FlushSql(item.puts);
    int code = sqlite3_prepare_v3(db_, flush.first.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                  &flush.second, nullptr);
    if (code != SQLITE_OK) Fail(kWriteAction, code);
  }
  {
    Statement statement(this, flush.second, kWriteAction);
    statement.Bind(1, item.id);
    if (item.puts & kSubjectBit) statement.Bind(2, item.subject);
    if (item.puts & kBodyBit) statement.Bind(3, item.body);
    for (int field = 0; field < 3; ++field) {
      if (item.puts & (kStartBit << field)) {
        statement.Bind(4 + 2 * field, item.dates[field].text)
            .Bind(5 + 2 * field, item.dates[field].at);
      }
    }
    if (item.puts & kOnCalendarBit) statement.Bind(10, std::int64_t{item.on_calendar ? 1 : 0});
    statement.Finish();
  }
  // The texts are written: give their memory back (a body can be as long as a record).
  const std::int64_t id = item.id;
  item = {};
  item.id = id;
}

void Store::CommitOpenItem() {
  if (connection_->open_item.id == 0) return;
  try {
    FlushOpenItem();
    Execute("COMMIT", kWriteAction);
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    connection_->open_item = {};
    throw;
  }
  connection_->open_item = {};
  connection_->written = true;
}

void Store::ReleaseItem(std::int64_t item_id) noexcept {
  if (item_id == 0 || connection_->open_item.id != item_id) return;
  try {
    CommitOpenItem();
  } catch (const std::exception& error) {
    connection_->failed_commit =
        "item " + std::to_string(item_id) + " was not saved (" + std::string(error.what()) + ")";
  }
}

void Store::EndSession() noexcept {
  ReleaseItem(connection_->open_item.id);
  if (connection_->written) {
    // A checkpoint syncs the journal, then the database: what was committed survives a power
    // loss from here on.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    connection_->written = false;
  }
}

void Store::RequireChanged(std::int64_t item_id) {
  if (sqlite3_changes(db_) == 0) {
    throw StoreError("Item " + std::to_string(item_id) + " is no longer in the store " + path_);
  }
}

void Store::SetText(std::int64_t item_id, TextField field, std::string text) {
  Connection::OpenItem& item = connection_->open_item;
  if (item.id == item_id) {
    (field == TextField::kSubject ? item.subject : item.body) = std::move(text);
    item.puts |= field == TextField::kSubject ? kSubjectBit : kBodyBit;
    return;
  }
  Prepare(kSetText[static_cast<int>(field)], kWriteAction).Bind(1, item_id).Bind(2, text).Step();
  RequireChanged(item_id);
}

void Store::SetDate(std::int64_t item_id, DateField field, DateValue value) {
  Connection::OpenItem& item = connection_->open_item;
  if (item.id == item_id) {
    item.dates[static_cast<int>(field)] = std::move(value);
    item.puts |= kStartBit << static_cast<int>(field);
    return;
  }
  Prepare(kSetDate[static_cast<int>(field)], kWriteAction)
      .Bind(1, item_id)
      .Bind(2, value.text)
      .Bind(3, value.at)
      .Step();
  RequireChanged(item_id);
}

void Store::SetOnCalendar(std::int64_t item_id, bool on_calendar) {
  Connection::OpenItem& item = connection_->open_item;
  if (item.id == item_id) {
    item.on_calendar = on_calendar;
    item.puts |= kOnCalendarBit;
    return;
  }
  Prepare("UPDATE item SET on_calendar = ?2, changed_at = " HALVORY_NOW " WHERE id = ?1",
          kWriteAction)
      .Bind(1, item_id)
      .Bind(2, std::int64_t{on_calendar ? 1 : 0})
      .Step();
  RequireChanged(item_id);
}

std::vector<Item> Store::Items(std::int64_t account_id) {
  Statement statement = Prepare(
      "SELECT id, uid, class, subject, start_text, start_at, end_text, end_at, due_text, due_at, "
      "body, on_calendar, changed_at FROM item WHERE account_id = ?1 ORDER BY id",
      kReadAction);
  statement.Bind(1, account_id);
  auto date = [&statement](int column) -> std::optional<DateValue> {
    std::optional<std::string> text = statement.Text(column);
    if (!text) return std::nullopt;
    return DateValue{*text, statement.Text(column + 1).value_or("")};
  };
  std::vector<Item> items;
  while (statement.Step()) {
    Item item;
    item.id = statement.Int(0);
    item.uid = *statement.Text(1);
    item.class_name = *statement.Text(2);
    item.subject = statement.Text(3);
    item.start = date(4);
    item.end = date(6);
    item.due = date(8);
    item.body = statement.Text(10);
    item.on_calendar = statement.Int(11) != 0;
    item.changed_at = *statement.Text(12);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace halvory

// The schema: a file is read as a store only when it is one of this halvory's, decided by reads
// alone, so a file of another kind is refused exactly as it was found.
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "halvory/sqlite/schema.h"
#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

constexpr const char* kTablesSql =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name IN ('account', 'proxy_grant', "
    "'item') ORDER BY name";

}  // namespace

const std::string& StampApplicationId() {
  static const std::string statement = "PRAGMA application_id = " + std::to_string(kApplicationId);
  return statement;
}

namespace {

// The statements that made the store's own tables in schema, as SQLite keeps them
// (sqlite_schema.sql).
std::vector<std::string> OwnTables(const char* schema) {
  std::vector<std::string> sql;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kTablesSql, -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      sql.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return sql;
}

// The schema whose tables made are, 0 for none of this halvory's.
int SchemaOfTables(const std::vector<std::string>& made) {
  static const std::vector<std::string> current = OwnTables(kStoreSchema);
  static const std::vector<std::string> autoincrement = OwnTables(kAutoincrementStoreSchema);
  if (made == current) return Store::kSchemaVersion;
  if (made == autoincrement) return kAutoincrementSchema;
  return 0;
}

}  // namespace

void Store::CheckSchema() {
  std::int64_t found = 0;
  {
    Statement statement = PrepareUnflushed("PRAGMA user_version", kOpenAction);
    found = statement.Step() ? statement.Int(0) : 0;
  }
  std::int64_t tables = 0, own = 0;
  {
    Statement statement = PrepareUnflushed(
        "SELECT count(*), count(*) FILTER (WHERE name IN ('account', 'proxy_grant', 'item')) "
        "FROM sqlite_schema WHERE type = 'table'",
        kOpenAction);
    statement.Step();
    tables = statement.Int(0);
    own = statement.Int(1);
  }
  if ((found == kSchemaVersion || found == kAutoincrementSchema) && own == 3) {
    connection_->schema = static_cast<int>(found);
    return;
  }
  std::string reason;
  std::vector<std::string> made;
  if (own == 3) {
    Statement statement = PrepareUnflushed(kTablesSql, kOpenAction);
    while (statement.Step()) made.push_back(statement.Text(0).value_or(""));
  }
  if (const int tables_of = own == 3 ? SchemaOfTables(made) : 0; tables_of != 0) {
    // A newer halvory changes its tables with its schema version: a version that no halvory
    // wrote beside this one's tables is a damaged header, not a newer program.
    reason = Damaged("its header says schema " + std::to_string(found) +
                     ", its tables are those of schema " + std::to_string(tables_of));
  } else if (found > kSchemaVersion) {
    reason = "it was written by a newer halvory (schema " + std::to_string(found) +
             ", this one knows " + std::to_string(kSchemaVersion) + ")";
  } else {
    // Read from the main file alone, another program's tables may still be in its log.
    struct stat log;
    const bool logged = ::stat((full_name_ + "-wal").c_str(), &log) == 0 && log.st_size > 0;
    reason = tables == 0 && !logged ? "the file is an empty database, not a store" : kOtherKind;
  }
  throw StoreError(std::string(kOpenAction) + " " + path_ + ": " + reason);
}

void Store::Configure() {
  Execute("PRAGMA foreign_keys = ON", kOpenAction);
  {
    // A store is made in this mode; the pragma only reads it back.
    Statement journal = PrepareUnflushed("PRAGMA journal_mode = WAL", kOpenAction);
    std::string mode = journal.Step() ? journal.Text(0).value_or("") : "";
    if (mode != "wal") {
      throw StoreError(std::string(kOpenAction) + " " + path_ +
                       ": it cannot keep a write-ahead journal (journal mode " + mode + ")");
    }
  }
  bool stamped = false;
  {
    Statement id = PrepareUnflushed("PRAGMA application_id", kOpenAction);
    stamped = id.Step() && id.Int(0) == kApplicationId;
  }
  // A store made before stores carried the id gets it from its first writer.
  if (!stamped) Execute(StampApplicationId().c_str(), kOpenAction);
  // Why NORMAL, and not FULL: the promises in store_items.cpp. With NORMAL the syncs come with
  // the checkpoints: one every 40 MiB of journal, whatever the store's page size (10,000 pages
  // of 4 KiB, about 2,500 items) rather than SQLite's 1,000 pages.
  Execute("PRAGMA synchronous = NORMAL", kOpenAction);
  std::int64_t page_size = 4096;
  {
    Statement size = PrepareUnflushed("PRAGMA page_size", kOpenAction);
    if (size.Step() && size.Int(0) > 0) page_size = size.Int(0);
  }
  Execute(("PRAGMA wal_autocheckpoint = " + std::to_string((std::int64_t{40} << 20) / page_size))
              .c_str(),
          kOpenAction);
  Execute("PRAGMA cache_size = -32768", kOpenAction);
}

}  // namespace halvory

// What the store keeps for its clients beside their items: its own identity, and the counts of
// a client's runs, which the store keeps itself and writes in the commit of the items they count.
#include <sqlite3.h>

#include "halvory/sqlite/store_connection.h"

namespace halvory {

void Store::CreateMarkTables() {
  if (connection_->mark_tables) return;
  {
    Statement found = PrepareUnflushed(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('store_identity', "
        "'client_mark')",
        kReadAction);
    found.Step();
    connection_->mark_tables = found.Int(0) == 2;
  }
  if (connection_->mark_tables) return;
  // Inside the group when one is open: the tables come with its commit.
  const bool alone = !connection_->group_open;
  if (alone) Execute("BEGIN IMMEDIATE", kWriteAction);
  try {
    Execute(
        "CREATE TABLE IF NOT EXISTS store_identity (id TEXT NOT NULL) STRICT; "
        "INSERT INTO store_identity (id) SELECT lower(hex(randomblob(16))) "
        "WHERE NOT EXISTS (SELECT 1 FROM store_identity); "
        "CREATE TABLE IF NOT EXISTS client_mark (name TEXT NOT NULL, run INTEGER NOT NULL, "
        "count INTEGER NOT NULL, PRIMARY KEY (name, run)) STRICT, WITHOUT ROWID",
        kWriteAction);
    if (alone) Execute("COMMIT", kWriteAction);
  } catch (...) {
    if (alone && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  connection_->mark_tables = true;
}

std::string Store::Identity() {
  CreateMarkTables();
  Statement statement = PrepareUnflushed("SELECT min(id) FROM store_identity", kReadAction);
  const std::string id = statement.Step() ? statement.Text(0).value_or("") : "";
  return id.empty() ? "" : "stand-in store " + id;
}

void Store::CountFrom(std::string_view name, std::int64_t run) {
  CreateMarkTables();
  // The item this session is making came before the count, and the count before goes with the
  // items it speaks of, which the open group may still hold: both are committed first.
  const bool making = connection_->open_item.id != 0 && connection_->open_item.owner == this;
  if (making || (count_ && kept_items_ + grouped_items_ - count_->before != count_->written)) {
    Rest();
  }
  count_ = Count{std::string(name), run, kept_items_ + grouped_items_, 0};
}

// Inside the group's transaction, just before its commit: each session's count as its items
// stand once the group is kept.
void Store::WriteMarks() {
  for (const Store* store : connection_->stores) {
    if (!store->count_) continue;
    const Count& count = *store->count_;
    const std::int64_t now = store->kept_items_ + store->grouped_items_ - count.before;
    if (now == count.written) continue;
    PrepareUnflushed(
        "INSERT INTO client_mark (name, run, count) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (name, run) DO UPDATE SET count = excluded.count",
        kWriteAction)
        .Bind(1, count.name)
        .Bind(2, count.run)
        .Bind(3, now)
        .Finish();
  }
}

std::vector<std::pair<std::int64_t, std::int64_t>> Store::MarksOf(std::string_view name) {
  CreateMarkTables();
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  Statement statement = PrepareUnflushed(
      "SELECT run, count FROM client_mark WHERE name = ?1 ORDER BY run", kReadAction);
  statement.Bind(1, name);
  while (statement.Step()) found.emplace_back(statement.Int(0), statement.Int(1));
  return found;
}

}  // namespace halvory

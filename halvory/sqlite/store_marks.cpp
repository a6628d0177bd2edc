// What the store keeps for its clients beside their items: its own identity, and the counts a
// client sets for its runs, written in the commit of the items they count.
#include <sqlite3.h>

#include <algorithm>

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

void Store::Mark(std::string_view name, std::int64_t run, std::int64_t count) {
  CreateMarkTables();
  auto& marks = connection_->marks;
  auto found = std::find_if(marks.begin(), marks.end(), [&](const Connection::PendingMark& mark) {
    return mark.run == run && mark.name == name;
  });
  if (found == marks.end()) found = marks.insert(marks.end(), {std::string(name), run, 0, 0});
  found->count = count;
  found->item_id = connection_->open_item.id;
}

void Store::UncountOpenItem() noexcept {
  const std::int64_t item_id = connection_->open_item.id;
  for (Connection::PendingMark& mark : connection_->marks) {
    if (item_id != 0 && mark.item_id == item_id) {
      --mark.count;
      mark.item_id = 0;
    }
  }
}

void Store::WriteMarks() {
  auto& marks = connection_->marks;
  if (marks.empty()) return;
  for (const Connection::PendingMark& mark : marks) {
    PrepareUnflushed(
        "INSERT INTO client_mark (name, run, count) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (name, run) DO UPDATE SET count = excluded.count",
        kWriteAction)
        .Bind(1, mark.name)
        .Bind(2, mark.run)
        .Bind(3, mark.count)
        .Finish();
  }
  marks.clear();
}

std::vector<std::pair<std::int64_t, std::int64_t>> Store::Marks(std::string_view name) {
  CreateMarkTables();
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  Statement statement = PrepareUnflushed(
      "SELECT run, count FROM client_mark WHERE name = ?1 ORDER BY run", kReadAction);
  statement.Bind(1, name);
  while (statement.Step()) found.emplace_back(statement.Int(0), statement.Int(1));
  return found;
}

}  // namespace halvory

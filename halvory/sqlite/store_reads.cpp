// Reads of a calendar that are whole or fail.
//
// SQLite answers a walk through a damaged b-tree with fewer rows and no error where the damage
// only ends a range early (a flipped byte in a key of the index the walk uses gave 971 of
// 10,000 items). So the walk goes through the table, in the order of its ids, and is checked
// against the calendar's index, which holds the same items in another b-tree: in one read
// transaction the two agree, or the store is damaged. Counting in the index reads only its own
// small pages; the walk reads the table's, as any walk must.
#include <sqlite3.h>

#include "halvory/sqlite/store_connection.h"

namespace halvory {

void Store::WalkItems(std::int64_t account_id, const std::function<void(const Item&)>& visit) {
  ReadTogether([&] {
    std::int64_t indexed = 0;
    {
      Statement count = Prepare(
          "SELECT count(*) FROM item INDEXED BY item_account WHERE account_id = ?1", kReadAction);
      count.Bind(1, account_id);
      indexed = count.Step() ? count.Int(0) : 0;
    }
    Statement statement = Prepare(
        "SELECT id, uid, class, subject, start_text, start_at, end_text, end_at, due_text, "
        "due_at, body, on_calendar, changed_at FROM item NOT INDEXED WHERE account_id = ?1 "
        "ORDER BY id",
        kReadAction);
    statement.Bind(1, account_id);
    auto date = [&statement](int column) -> std::optional<DateValue> {
      std::optional<std::string> text = statement.Text(column);
      if (!text) return std::nullopt;
      return DateValue{*text, statement.Text(column + 1).value_or("")};
    };
    auto damaged = [&](const std::string& what) {
      throw StoreError(std::string(kReadAction) + " " + path_ + ": " + Damaged(what));
    };
    std::int64_t read = 0;
    std::int64_t last_id = 0;
    Item item;
    while (statement.Step()) {
      const std::int64_t id = statement.Int(0);
      if (id <= last_id) damaged("its items are out of order");
      last_id = id;
      if (++read > indexed) continue;  // counted for the message, never delivered
      item.id = id;
      item.uid = statement.Text(1).value_or("");
      item.class_name = statement.Text(2).value_or("");
      item.subject = statement.Text(3);
      item.start = date(4);
      item.end = date(6);
      item.due = date(8);
      item.body = statement.Text(10);
      item.on_calendar = statement.Int(11) != 0;
      item.changed_at = statement.Text(12).value_or("");
      visit(item);
    }
    if (read != indexed) {
      damaged("the calendar's index lists " + ItemCount(indexed) + ", its table holds " +
              ItemCount(read));
    }
  });
}

void Store::ReadTogether(const std::function<void()>& reads) {
  RequireConnection(kReadAction);
  // An open group is one transaction already.
  if (!sqlite3_get_autocommit(db_)) {
    reads();
    return;
  }
  Execute("BEGIN", kReadAction);
  try {
    reads();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  Execute("COMMIT", kReadAction);
}

std::vector<Item> Store::Items(std::int64_t account_id) {
  std::vector<Item> items;
  WalkItems(account_id, [&items](const Item& item) { items.push_back(item); });
  return items;
}

}  // namespace halvory

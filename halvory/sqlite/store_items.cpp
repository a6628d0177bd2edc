// Items, committed whole and in groups.
//
// Groups. A group is one write transaction; each item's row is written once, with every put it
// received, when it is finished: when the next item is added, when the session rests (the
// converter brings it to rest before every box) or when it ends, or before another statement of
// the same connection. An item written whole by its one INSERT needs nothing more: a statement
// that fails leaves nothing. Only an item written before it is finished (another statement came
// first) is made in a savepoint of its own, which a put it then refuses rolls back. Either way a
// refused item leaves nothing, the items before it stay.
// The group commits at the first item added after it holds kGroupItems items or has been open
// kGroupMs, and at every rest and session end. Every failure surfaces in a call that can raise
// it (AddItem, a put, Rest); nothing is kept for a call that may not come. All the Store objects
// of one process on one file share one connection, so a read in the process sees an item at
// once; other processes see it at its group's commit.
//
// Journal and sync: a write-ahead journal (WAL) with synchronous = NORMAL, because of what the
// store promises:
//  (a) after kill -9 at any moment the store passes integrity_check and holds a prefix of what
//      was added, each item whole. A commit is in the WAL (written, not yet synced) before COMMIT
//      returns, and a killed process's writes are the kernel's to finish, at any sync level;
//      frames of a transaction that never committed (spilled pages of an open group) carry no
//      commit mark and recovery ignores them. Nothing half-made can be read back.
//  (b) an item counted in a completion box survives kill -9 right after the box: the box comes
//      after the rest, whose commit has returned; as in (a), no sync is needed to outlive the
//      process.
//  (c) a power loss never corrupts the store. In WAL mode NORMAL syncs the WAL before every
//      checkpoint and the database after it, and recovery discards torn or unsynced frames by
//      their checksums, so a power loss can only take the commits since the last sync: the last
//      moments of a run (or of one whose box is up while its session goes on). EndSession
//      syncs, so a run whose session has ended is kept whole.
//  FULL would add a sync to every commit, and the store would run at the speed of the disk's
//  flushes rather than of its writes, to keep the last group across a power loss, which no
//  promise asks for.
//
// Writers take turns: a write waits up to kBusyTimeoutMs for another connection's transaction,
// which lasts one group (or one change), then fails saying how long it waited.
#include <sqlite3.h>

#include <algorithm>
#include <ctime>

#include "halvory/sqlite/schema.h"
#include "halvory/sqlite/store_connection.h"

namespace halvory {
namespace {

constexpr const char* kSetText[] = {
    "UPDATE item SET subject = ?2, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET body = ?2, changed_at = " HALVORY_NOW " WHERE id = ?1",
};
constexpr const char* kSetDate[] = {
    "UPDATE item SET start_text = ?2, start_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET end_text = ?2, end_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
    "UPDATE item SET due_text = ?2, due_at = ?3, changed_at = " HALVORY_NOW " WHERE id = ?1",
};

// The columns a put sets, one bit each, in the order of the flush statement.
enum PutBit : unsigned {
  kSubjectBit = 1,
  kBodyBit = 2,
  kStartBit = 4,
  kEndBit = 8,
  kDueBit = 16,
  kOnCalendarBit = 32,
};

// The UPDATE that writes the puts of mask at once: ?1 the item, ?2 to ?10 the values, ?11 the
// time.
std::string FlushSql(unsigned mask) {
  std::string sql = "UPDATE item SET ";
  if (mask & kSubjectBit) sql += "subject = ?2, ";
  if (mask & kBodyBit) sql += "body = ?3, ";
  if (mask & kStartBit) sql += "start_text = ?4, start_at = ?5, ";
  if (mask & kEndBit) sql += "end_text = ?6, end_at = ?7, ";
  if (mask & kDueBit) sql += "due_text = ?8, due_at = ?9, ";
  if (mask & kOnCalendarBit) sql += "on_calendar = ?10, ";
  return sql + "changed_at = ?11 WHERE id = ?1";
}

// The texts and dates an item was given, at the places FlushSql and the INSERT both use: ?2
// the subject, ?3 the body, ?4 to ?9 each date's text and value.
template <class Statement, class OpenItem>
void BindPutTexts(Statement& statement, const OpenItem& item) {
  if (item.puts & kSubjectBit) statement.Bind(2, item.subject);
  if (item.puts & kBodyBit) statement.Bind(3, item.body);
  for (int field = 0; field < 3; ++field) {
    if (item.puts & (kStartBit << field)) {
      statement.Bind(4 + 2 * field, item.dates[field].text)
          .Bind(5 + 2 * field, item.dates[field].at);
    }
  }
}

void Quietly(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// 32 hex digits, as the schema's default makes them: the connection's random half, then the
// item's id. Unique in the store by construction, as the id is, so a new store keeps no index
// of them; another store's items get another random half. In a store made with a unique index
// on them, each connection's items land side by side at the index's one place for its half.
std::string NewUid(std::uint64_t random_half, std::int64_t id) {
  std::string text(32, '0');
  // Lower-case hex, the last digit of value at end - 1.
  const auto put = [&text](std::size_t end, std::uint64_t value) {
    for (std::size_t i = 0; i < 16; ++i, value >>= 4) {
      text[end - 1 - i] = "0123456789abcdef"[value & 0xF];
    }
  };
  put(16, random_half);
  put(32, static_cast<std::uint64_t>(id));
  return text;
}

}  // namespace

// UTC, "YYYY-MM-DDTHH:MM:SSZ", as HALVORY_NOW writes it; made once a second, not once a row.
const std::string& Store::Now() const {
  Connection& connection = *connection_;
  const std::time_t now = std::time(nullptr);
  if (now != connection.now_second) {
    connection.now_text = UtcText(now);
    connection.now_second = now;
  }
  return connection.now_text;
}

std::string Store::HeldText() const {
  return HoldingText("the store", kept_items_ + grouped_items_);
}

void Store::LoseGroup() const {
  Connection& connection = *connection_;
  connection.group_open = false;
  connection.group_items = 0;
  connection.open_item = {};
  for (Store* store : connection.stores) store->grouped_items_ = 0;
}

std::int64_t Store::AddItem(std::int64_t account_id, std::string_view class_name) {
  Connection& connection = *connection_;
  try {
    FinishOpenItem();
    if (connection.group_open &&
        (connection.group_items >= kGroupItems ||
         Clock::now() - connection.group_started >= std::chrono::milliseconds(kGroupMs))) {
      CommitGroup();
    }
    if (!connection.group_open) {
      Execute("BEGIN IMMEDIATE", kWriteAction);
      connection.group_open = true;
      connection.group_started = Clock::now();
      // The group holds the write lock: the ids after the last one given out are this
      // connection's to give until it commits. A store of the first schema keeps the last in
      // its sequence; one of later schemas, whose items are never deleted, in its last row.
      Statement last = PrepareUnflushed(
          connection.schema == kAutoincrementSchema
              ? "SELECT ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'item'), 0)"
              : "SELECT ifnull(max(id), 0) FROM item",
          kWriteAction);
      last.Step();
      connection.next_id = std::max(connection.next_id, last.Int(0) + 1);
    }
  } catch (const StoreError& error) {
    RefuseItems(error.what());
  }
  // The row is written once, whole, when the item is finished (or read before).
  connection.open_item = {};
  connection.open_item.id = connection.next_id++;
  connection.open_item.owner = this;
  connection.open_item.account_id = account_id;
  connection.open_item.class_name = class_name;
  connection.open_item.added_at = Now();
  last_item_ = connection.open_item.id;
  return connection.open_item.id;
}

void Store::FlushOpenItem() {
  Connection::OpenItem& item = connection_->open_item;
  if (item.id == 0 || (item.inserted && item.puts == 0)) return;
  // Written before it is finished: what comes after may still refuse it, and take back its row.
  if (!item.in_savepoint) {
    PrepareUnflushed("SAVEPOINT item", kWriteAction).Step();
    item.in_savepoint = true;
  }
  if (!item.inserted) {
    InsertOpenItem();
    return;
  }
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
    BindPutTexts(statement, item);
    if (item.puts & kOnCalendarBit) statement.Bind(10, std::int64_t{item.on_calendar ? 1 : 0});
    statement.Bind(11, Now());
    statement.Finish();
  }
  ForgetWrittenPuts();
}

// The texts are written: give their memory back (a body can be as long as a record).
void Store::ForgetWrittenPuts() {
  Connection::OpenItem& item = connection_->open_item;
  Connection::OpenItem written;
  written.id = item.id;
  written.owner = item.owner;
  written.inserted = true;
  written.in_savepoint = item.in_savepoint;
  item = std::move(written);
}

void Store::InsertOpenItem() {
  Connection::OpenItem& item = connection_->open_item;
  {
    Statement statement = PrepareUnflushed(
        "INSERT INTO item (id, account_id, class, uid, subject, body, start_text, start_at, "
        "end_text, end_at, due_text, due_at, on_calendar, added_at, changed_at) "
        "VALUES (?1, ?12, ?13, ?14, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?15, ?11)",
        kWriteAction);
    const std::string uid = NewUid(connection_->uid_half, item.id);
    statement.Bind(1, item.id).Bind(12, item.account_id).Bind(13, item.class_name).Bind(14, uid);
    BindPutTexts(statement, item);
    statement.Bind(10, std::int64_t{(item.puts & kOnCalendarBit) && item.on_calendar ? 1 : 0});
    statement.Bind(11, Now()).Bind(15, item.added_at);
    statement.Finish();
  }
  ForgetWrittenPuts();
}

// The item being made becomes part of its group, whole; or, when its puts cannot be written,
// leaves nothing.
void Store::FinishOpenItem() {
  Connection& connection = *connection_;
  if (connection.open_item.id == 0) return;
  try {
    if (connection.open_item.in_savepoint) {
      FlushOpenItem();
      PrepareUnflushed("RELEASE item", kWriteAction).Step();
    } else {
      InsertOpenItem();
    }
  } catch (const std::exception& error) {
    if (connection.group_open && connection.open_item.in_savepoint) {
      Quietly(db_, "ROLLBACK TO item; RELEASE item");
    }
    for (Store* store : connection.stores) {
      if (store == connection.open_item.owner && store->keep_answers_) {
        store->answers_.push_back(
            {connection.open_item.id, ItemAnswer::Kind::kRefused, error.what()});
      }
    }
    connection.open_item = {};
    throw;
  }
  const Store* owner = connection.open_item.owner;
  const std::int64_t finished = connection.open_item.id;
  connection.open_item = {};
  ++connection.group_items;
  for (Store* store : connection.stores) {
    if (store != owner) continue;
    ++store->grouped_items_;
    if (store->keep_answers_) store->grouped_ids_.push_back(finished);
  }
}

void Store::CommitGroup() {
  Connection& connection = *connection_;
  if (!connection.group_open) return;
  try {
    WriteMarks();
    Execute("COMMIT", kWriteAction);
  } catch (const std::exception& error) {
    if (!sqlite3_get_autocommit(db_)) Quietly(db_, "ROLLBACK");
    LoseGroup();
    for (Store* store : connection.stores) {
      store->AnswerGroup(ItemAnswer::Kind::kRefused, error.what());
    }
    throw;
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) Quietly(db_, "ROLLBACK");
    LoseGroup();
    throw;
  }
  for (Store* store : connection.stores) store->AnswerGroup(ItemAnswer::Kind::kAdded, {});
  connection.group_open = false;
  connection.group_items = 0;
  connection.written = true;
  for (Store* store : connection.stores) {
    store->kept_items_ += store->grouped_items_;
    store->grouped_items_ = 0;
    if (store->count_) store->count_->written = store->kept_items_ - store->count_->before;
  }
}

void Store::AnswerGroup(ItemAnswer::Kind kind, const std::string& reason) {
  for (const std::int64_t id : grouped_ids_) answers_.push_back({id, kind, reason});
  grouped_ids_.clear();
}

std::vector<ItemAnswer> Store::TakeAnswers() {
  keep_answers_ = true;
  std::vector<ItemAnswer> taken;
  taken.swap(answers_);
  return taken;
}

void Store::DropItem(std::int64_t item_id) noexcept {
  Connection& connection = *connection_;
  if (item_id == 0 || connection.open_item.id != item_id) return;
  if (connection.group_open && connection.open_item.in_savepoint) {
    Quietly(db_, "ROLLBACK TO item; RELEASE item");
  }
  connection.open_item = {};
}

// The whole items before one that cannot be written are still committed.
void Store::Rest() {
  std::optional<StoreError> failure;
  try {
    FinishOpenItem();
  } catch (const StoreError& error) {
    failure = error;
  }
  try {
    CommitGroup();
  } catch (const StoreError& error) {
    if (!failure) failure = error;
  }
  if (failure) RefuseItems(failure->what());
}

void Store::Ended() noexcept {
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

}  // namespace halvory

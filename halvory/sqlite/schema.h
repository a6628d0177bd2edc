// The store's tables, as a new store is made; the schema version is the last statement. An
// item's uid is unique by construction (store_items.cpp); stores made before keep a unique
// index on it, which changes nothing in how they are read or written.
//
// Schema 2 gives an item's id without AUTOINCREMENT, whose row in sqlite_sequence every INSERT
// read and rewrote: a group's ids come after the highest one in the table, and the store never
// deletes an item, so none is given twice. Stores of schema 1 keep their AUTOINCREMENT and are
// written as before, their ids after their sequence's.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace halvory {

// What both schemas share, around the item's id.
inline constexpr char kTablesBeforeItemId[] = R"sql(
CREATE TABLE account (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('user', 'resource')),
  signed_in_at TEXT
) STRICT;
CREATE TABLE proxy_grant (
  owner_id INTEGER NOT NULL REFERENCES account (id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES account (id) ON DELETE CASCADE,
  PRIMARY KEY (owner_id, user_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX proxy_grant_user ON proxy_grant (user_id);
CREATE TABLE item (
  id INTEGER PRIMARY KEY)sql";
inline constexpr char kTablesAfterItemId[] = R"sql(,
  uid TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))),
  account_id INTEGER NOT NULL REFERENCES account (id) ON DELETE RESTRICT,
  class TEXT NOT NULL,
  subject TEXT,
  start_text TEXT,
  start_at TEXT,
  end_text TEXT,
  end_at TEXT,
  due_text TEXT,
  due_at TEXT,
  body TEXT,
  on_calendar INTEGER NOT NULL DEFAULT 0 CHECK (on_calendar IN (0, 1)),
  added_at TEXT NOT NULL,
  changed_at TEXT NOT NULL
) STRICT;
CREATE INDEX item_account ON item (account_id, id);
)sql";

// The texts of parts, one after the other, made when the program is compiled.
template <std::size_t... Sizes>
constexpr auto Joined(const char (&... parts)[Sizes]) {
  std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joined{};
  std::size_t at = 0;
  ((std::copy(parts, parts + Sizes - 1, joined.begin() + at), at += Sizes - 1), ...);
  return joined;
}

inline constexpr auto kStoreSchemaText =
    Joined(kTablesBeforeItemId, kTablesAfterItemId, "PRAGMA user_version = 2;\n");
inline constexpr const char* kStoreSchema = kStoreSchemaText.data();

// The schema whose item ids come by AUTOINCREMENT, as stores were made before.
inline constexpr int kAutoincrementSchema = 1;
inline constexpr auto kAutoincrementStoreSchemaText =
    Joined(kTablesBeforeItemId, " AUTOINCREMENT", kTablesAfterItemId, "PRAGMA user_version = 1;\n");
inline constexpr const char* kAutoincrementStoreSchema = kAutoincrementStoreSchemaText.data();

}  // namespace halvory

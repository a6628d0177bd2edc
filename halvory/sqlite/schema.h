// The store's tables, as a new store is made; the schema version is the last statement. An
// item's uid is unique by construction (store_items.cpp); stores made before keep a unique
// index on it, which changes nothing in how they are read or written.
#pragma once

namespace halvory {

inline constexpr const char* kStoreSchema = R"sql(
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
  id INTEGER PRIMARY KEY AUTOINCREMENT,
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
PRAGMA user_version = 1;
)sql";

}  // namespace halvory

// The statement cache: every statement is prepared once per connection and kept; a Statement
// borrows one and gives it back reset.
#include <sqlite3.h>

#include "halvory/sqlite/store_connection.h"

namespace halvory {

Store::Statement::~Statement() {
  if (statement_) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
}

Store::Statement& Store::Statement::Bind(int index, std::string_view text) {
  Check(
      sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Store::Statement& Store::Statement::Bind(int index, std::int64_t number) {
  Check(sqlite3_bind_int64(statement_, index, number));
  return *this;
}

bool Store::Statement::Step() {
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  store_->Fail(action_, code);
}

std::int64_t Store::Statement::Int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::optional<std::string> Store::Statement::Text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return std::string(text ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

void Store::Statement::Check(int code) const {
  if (code != SQLITE_OK) store_->Fail(action_, code);
}

// Every statement sees the puts of the item being made: they are written first.
Store::Statement Store::Prepare(const char* sql, const char* action) {
  FlushOpenItem();
  return PrepareUnflushed(sql, action);
}

Store::Statement Store::PrepareUnflushed(const char* sql, const char* action) {
  RequireConnection(action);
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

// For the statements run once per connection or per group, which are not worth caching.
void Store::Execute(const char* sql, const char* action) {
  RequireConnection(action);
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

}  // namespace halvory

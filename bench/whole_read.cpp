// What it costs that a read of a calendar is whole or fails: `halvory export` of a store of many
// items (a million by default), against the check it makes, the calendar's items counted in
// their index, and against the walk through the table that the check asks for instead of one
// through the index.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "halvory/sqlite/store.h"
#include "tests/support/files.h"

namespace {

constexpr const char* kUser = "bench";

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "bench_whole_read: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
  std::exit(1);
}

void Execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

// A store as the converter leaves it: the store makes the file and the account, the items go in
// with its columns filled as a conversion fills them.
void MakeStore(const std::string& path, std::size_t items) {
  {
    halvory::Store store(path, halvory::Store::OpenMode::kCreate);
    store.SignIn(kUser);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail(db, "open");
  Execute(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(
          db,
          "INSERT INTO item (account_id, class, uid, subject, body, start_text, start_at, "
          "end_text, end_at, on_calendar, added_at, changed_at) SELECT id, "
          "'HV.MESSAGE.APPOINTMENT', printf('%032x', ?1), 'Meeting ' || ?1, "
          "'Originator: someone' || char(13, 10) || 'People: a, b' || char(13, 10) || "
          "'Resources: room' || char(13, 10) || 'notes of the meeting ' || ?1, "
          "'3/4/2005 09:00', '2005-03-04T09:00:00', '3/4/2005 10:00', '2005-03-04T10:00:00', 1, "
          "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM account WHERE name = 'bench'",
          -1, &insert, nullptr) != SQLITE_OK) {
    Fail(db, "prepare");
  }
  for (std::size_t i = 0; i < items; ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Execute(db, "COMMIT");
  Execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// Runs a statement to its end, reading every column of every row.
double Timed(sqlite3* db, const char* sql) {
  return bench::BestOf(3, [&] {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(db, sql);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      }
    }
    sqlite3_finalize(statement);
    if (bytes == 0) Fail(db, "nothing read");
  });
}

double TimedExport(const std::string& halvory, const std::string& store,
                   const std::string& output) {
  return bench::BestOf(2, [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("HALVORY_STORE", store.c_str(), 1);
      ::execl(halvory.c_str(), halvory.c_str(), "export", "--output", output.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_whole_read: halvory export failed\n");
      std::exit(1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_whole_read ITEMS HALVORY\n");
    return 2;
  }
  const std::size_t items = std::strtoull(argv[1], nullptr, 10);
  ::setenv("HALVORY_USER", kUser, 1);
  testing_files::TempFolder folder;
  const std::string store = folder.File("halvory.db");
  MakeStore(store, items);

  const double export_s = TimedExport(argv[2], store, folder.File("out.ics"));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail(db, "open");
  }
  const double count_s =
      Timed(db, "SELECT count(*) FROM item INDEXED BY item_account WHERE account_id = 1");
  const char* columns =
      "SELECT id, uid, class, subject, start_text, start_at, end_text, end_at, due_text, due_at, "
      "body, on_calendar, changed_at FROM item ";
  const double table_s =
      Timed(db, (std::string(columns) + "NOT INDEXED WHERE account_id = 1 ORDER BY id").c_str());
  const double index_s = Timed(
      db,
      (std::string(columns) + "INDEXED BY item_account WHERE account_id = 1 ORDER BY id").c_str());
  sqlite3_close(db);

  // The check's cost: the count, and whatever the table's walk costs more than the index's.
  const double check_s = count_s + std::max(0.0, table_s - index_s);
  const double percent = 100.0 * check_s / export_s;
  bench::Row("store: whole-read check / halvory export, " + std::to_string(items) + " items (%)",
             bench::Fixed(percent, 1), "< 10", percent < 10);
  bench::Row("  halvory export (s)", bench::Fixed(export_s, 2));
  bench::Row("  the calendar's items counted in their index (s)", bench::Fixed(count_s, 3));
  bench::Row("  walk through the table / through the index (ratio)",
             bench::Fixed(table_s / index_s, 2));
  return 0;
}

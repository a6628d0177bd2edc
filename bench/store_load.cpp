// Records converted end to end into a fresh store, against
//  - a minimal loader that makes the store's own SQLite statements, with its pragmas and its
//    groups (one INSERT per item, a commit per group), straight from the generated rows: the
//    difference is what the converter and the automation layer cost;
//  - the converter posting to a null server in the same process: what the store costs;
//  - two conversions of half the records each, from two folders into one store at once, each in
//    a process of its own: what sharing the store costs;
//  - `halvory export` and `halvory items` (as a table and as JSON lines) of the converted store,
//    each in a process of its own: their time and peak memory, which must not grow with the
//    number of items.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/commit_counter.h"
#include "bench/null_server.h"
#include "conversion/steps.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "halvory/sqlite/schema.h"
#include "halvory/sqlite/store.h"
#include "tests/support/files.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kConvertFlag = "--convert";
constexpr const char* kHalvoryFlag = "--halvory";

// The store's timestamp, as its statements spell it.
#define NOW "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"

// What one item ends up holding, as the converter would post it.
struct Row {
  const char* class_name;
  std::string subject;
  std::string start_text, start_at;
  std::optional<std::string> end_text, end_at;  // appointments
  std::optional<std::string> due_text, due_at;  // tasks
  std::string body;
};

// month/day/four-digit year and h:mm as text, and the same in ISO 8601.
void DateTexts(const std::string& date, const std::string& time, std::string& text,
               std::string& iso) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0;
  std::sscanf(date.c_str(), "%d/%d/%d", &month, &day, &year);
  std::sscanf(time.c_str(), "%d:%d", &hour, &minute);
  year += year <= 38 ? 2000 : 1900;  // the converter's century rule for two-digit years
  text =
      std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) + " " + time;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:00", year, month, day, hour,
                minute);
  iso = buffer;
}

Row RowOf(const bench::Record& record) {
  Row row;
  const std::size_t first_break = record.text.find("\r\n");
  const std::string notes = first_break == std::string::npos ? "" : record.text;
  row.subject = record.text.substr(0, first_break);
  row.body = "Originator: " + record.originator + "\r\nResources: " + record.resources +
             "\r\nPeople: " + record.people + "\r\n" + notes;
  std::string text, iso;
  switch (record.kind) {
    case 'A':
      row.class_name = "HV.MESSAGE.APPOINTMENT";
      DateTexts(record.date, record.start, row.start_text, row.start_at);
      DateTexts(record.date, record.end, text, iso);
      row.end_text = text;
      row.end_at = iso;
      break;
    case 'N':
      row.class_name = "HV.MESSAGE.NOTE";
      DateTexts(record.date, "09:00", row.start_text, row.start_at);
      break;
    default:
      row.class_name = "HV.MESSAGE.TASK";
      DateTexts(record.date, "09:00", row.start_text, row.start_at);
      DateTexts(record.date, "10:00", text, iso);
      row.due_text = text;
      row.due_at = iso;
  }
  return row;
}

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "bench_store: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
  std::exit(1);
}

void Check(sqlite3* db, int code, const char* what) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) Fail(db, what);
}

// The loader: the store's schema, pragmas, statements and groups.
class DirectLoader {
 public:
  explicit DirectLoader(const std::string& path) {
    Check(
        db_,
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_CREATE, nullptr),
        "open");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 30000);
    Execute("PRAGMA page_size = 16384");  // as the store makes a new file
    Execute("PRAGMA foreign_keys = ON");
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute("PRAGMA wal_autocheckpoint = 2560");  // 40 MiB of 16 KiB pages, as the store
    Execute("PRAGMA cache_size = -32768");
    Execute("PRAGMA user_version");
    Execute("BEGIN IMMEDIATE");
    Execute("PRAGMA user_version");
    Execute("SELECT count(*) FROM sqlite_schema");
    Execute(halvory::kStoreSchema);
    Execute("COMMIT");
  }
  ~DirectLoader() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  void SignIn() {
    sqlite3_stmt* insert =
        Prepare("INSERT INTO account (name, kind, signed_in_at) VALUES (?1, 'user', " NOW
                ") "
                "ON CONFLICT (name) DO UPDATE SET signed_in_at = excluded.signed_in_at "
                "WHERE kind = 'user'");
    BindText(insert, 1, kUser);
    Run(insert);
    sqlite3_stmt* find = Prepare("SELECT id, kind FROM account WHERE name = ?1");
    BindText(find, 1, kUser);
    if (sqlite3_step(find) != SQLITE_ROW) Fail(db_, "sign in");
    account_id_ = sqlite3_column_int64(find, 0);
    Done(find);
  }

  // One insert with every value the item got, as the store writes an item; a group commits at
  // the first item after it is full or old.
  void Load(const Row& row) {
    if (group_open_ && (group_items_ >= halvory::Store::kGroupItems ||
                        bench::Clock::now() - group_started_ >=
                            std::chrono::milliseconds(halvory::Store::kGroupMs))) {
      Execute("COMMIT");
      group_open_ = false;
    }
    if (!group_open_) {
      Execute("BEGIN IMMEDIATE");
      group_open_ = true;
      group_started_ = bench::Clock::now();
      group_items_ = 0;
    }
    // The store writes an item's row once, whole, with every value it got, when it is finished.
    sqlite3_stmt* add = Prepare(
        "INSERT INTO item (account_id, class, uid, subject, body, start_text, start_at, "
        "end_text, end_at, due_text, due_at, on_calendar, added_at, changed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12, ?12)");
    sqlite3_bind_int64(add, 1, account_id_);
    BindText(add, 2, row.class_name);
    // As the store makes them: a random half (here none), then a number of the item's own.
    char uid[33] = "00000000000000000000000000000000";
    for (std::uint64_t serial = ++uid_serial_, i = 0; i < 16; ++i, serial >>= 4) {
      uid[31 - i] = "0123456789abcdef"[serial & 0xF];
    }
    BindText(add, 3, uid);
    BindText(add, 4, row.subject);
    BindText(add, 5, row.body);
    BindText(add, 6, row.start_text);
    BindText(add, 7, row.start_at);
    if (row.end_text) {
      BindText(add, 8, *row.end_text);
      BindText(add, 9, *row.end_at);
    }
    if (row.due_text) {
      BindText(add, 10, *row.due_text);
      BindText(add, 11, *row.due_at);
    }
    const std::string now = Now();  // the store makes its time text once a second
    BindText(add, 12, now);
    Run(add);
    RequireChanged();
    ++group_items_;
  }

  // The rest at the end of the run.
  void Finish() {
    if (group_open_) Execute("COMMIT");
    group_open_ = false;
  }

 private:
  void Execute(const char* sql) {
    while (*sql) {
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      Check(db_, sqlite3_prepare_v2(db_, sql, -1, &statement, &tail), sql);
      if (statement) {
        int code;
        do code = sqlite3_step(statement);
        while (code == SQLITE_ROW);
        sqlite3_finalize(statement);
        Check(db_, code, sql);
      }
      sql = tail;
    }
  }

  // Prepared once and kept, as the store keeps its statements.
  sqlite3_stmt* Prepare(const char* sql) {
    for (std::size_t i = 0; i < sql_.size(); ++i) {
      if (sql_[i] == sql) return statements_[i];
    }
    sqlite3_stmt* statement = nullptr;
    Check(db_, sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr),
          sql);
    sql_.push_back(sql);
    statements_.push_back(statement);
    return statement;
  }

  // Not copied, as the store binds its texts: they outlive the statement's run.
  static void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }

  // Steps to the end, where the autocommit transaction commits, then resets.
  void Run(sqlite3_stmt* statement) {
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (code != SQLITE_DONE) Fail(db_, "write");
    Done(statement);
  }
  static void Done(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }

  std::string Now() {
    const std::time_t now = std::time(nullptr);
    if (now != now_second_) {
      std::tm utc{};
      ::gmtime_r(&now, &utc);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
      now_text_ = text;
      now_second_ = now;
    }
    return now_text_;
  }

  void RequireChanged() {
    if (sqlite3_changes(db_) == 0) Fail(db_, "the item is gone");
  }

  sqlite3* db_ = nullptr;
  sqlite3_int64 account_id_ = 0;
  bool group_open_ = false;
  bench::Clock::time_point group_started_;
  std::size_t group_items_ = 0;
  std::uint64_t uid_serial_ = 0;
  std::time_t now_second_ = 0;
  std::string now_text_;
  std::vector<const char*> sql_;
  std::vector<sqlite3_stmt*> statements_;
};

// Every item's stored values in order, one text per item, to compare two stores.
std::vector<std::string> StoredItems(const std::string& path) {
  sqlite3* db = nullptr;
  Check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "open to compare");
  sqlite3_stmt* select = nullptr;
  Check(db,
        sqlite3_prepare_v2(db,
                           "SELECT class, subject, start_text, start_at, end_text, end_at, "
                           "due_text, due_at, body, on_calendar FROM item ORDER BY id",
                           -1, &select, nullptr),
        "read items");
  std::vector<std::string> items;
  while (sqlite3_step(select) == SQLITE_ROW) {
    std::string item;
    for (int column = 0; column < 10; ++column) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
      item += text ? text : "(null)";
      item += '\x1F';
    }
    items.push_back(std::move(item));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return items;
}

// One pass into a fresh store: its wall time and the commits and syncs it made.
struct Pass {
  double seconds = 0;
  bench::CommitCounts counts;

  Pass& operator+=(const Pass& other) {
    seconds += other.seconds;
    counts.commits += other.counts.commits;
    counts.wal_syncs += other.counts.wal_syncs;
    counts.sync_seconds += other.counts.sync_seconds;
    return *this;
  }
};

template <class Work>
Pass Measure(const Work& work) {
  const bench::CommitCounts before = bench::CommitCountsSoFar();
  const auto start = bench::Clock::now();
  work();
  Pass pass;
  pass.seconds = bench::Seconds(start);
  const bench::CommitCounts after = bench::CommitCountsSoFar();
  pass.counts = {after.commits - before.commits, after.wal_syncs - before.wal_syncs,
                 after.sync_seconds - before.sync_seconds};
  return pass;
}

// The converter, as a Convert click runs it, into the store at store_path.
Pass Convert(const std::string& export_path, const std::string& store_path, std::size_t records) {
  ::setenv("HALVORY_STORE", store_path.c_str(), 1);
  if (!groupware::Initialize()) Fail(nullptr, "start the automation layer");
  halvory::RegisterServer();
  bench::SilentUi ui(export_path);
  const Pass pass = Measure([&ui] {
    conversion::ProgramState state;  // the session and its store connection close with it
    conversion::ConvertFile(state, ui);
  });
  halvory::UnregisterServer();
  groupware::Uninitialize();
  const std::string expected =
      "Conversion completed. " + std::to_string(records) + " items converted.";
  if (ui.Failed() || ui.Message() != expected) {
    std::fprintf(stderr, "bench_store: the conversion said: %s\n", ui.Message().c_str());
    std::exit(1);
  }
  return pass;
}

// The converter into a server that keeps nothing.
Pass ConvertToNull(const std::string& export_path, std::size_t records) {
  if (!groupware::Initialize()) Fail(nullptr, "start the automation layer");
  bench::RegisterNullServer();
  bench::SilentUi ui(export_path);
  const Pass pass = Measure([&ui] {
    conversion::ProgramState state;
    conversion::ConvertFile(state, ui);
  });
  groupware::UnregisterAutomationClass("TarvikGroupWareSession");
  groupware::Uninitialize();
  if (ui.Failed() ||
      ui.Message() != "Conversion completed. " + std::to_string(records) + " items converted.") {
    std::fprintf(stderr, "bench_store: the null run said: %s\n", ui.Message().c_str());
    std::exit(1);
  }
  return pass;
}

// Conversions of the exports, each in a child process of its own, all into one store at once;
// the wall time until the last has ended.
double ConvertAtOnce(const std::vector<std::pair<std::string, std::size_t>>& exports,
                     const std::string& store_path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto start = bench::Clock::now();
  std::vector<pid_t> children;
  for (const auto& [export_path, count] : exports) {
    const std::string records = std::to_string(count);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(self.c_str(), self.c_str(), kConvertFlag, export_path.c_str(), store_path.c_str(),
              records.c_str(), nullptr);
      ::_exit(127);
    }
    children.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : children) {
    int status = 0;
    failed |= ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  const double seconds = bench::Seconds(start);
  if (failed) {
    std::fprintf(stderr, "bench_store: a conversion run at the same time failed\n");
    std::exit(1);
  }
  return seconds;
}

Pass Load(const std::vector<Row>& rows, const std::string& store_path) {
  return Measure([&] {
    DirectLoader loader(store_path);
    loader.SignIn();
    for (const Row& row : rows) loader.Load(row);
    loader.Finish();
  });
}

// A halvory command on the store in a child process, its standard output into stdout_path: its
// wall time and peak memory.
struct HalvoryRun {
  double seconds = 0;
  double peak_mib = 0;
};

HalvoryRun RunHalvory(const std::string& halvory, const std::string& store_path,
                      const std::string& stdout_path, const std::vector<std::string>& args) {
  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HALVORY_STORE", store_path.c_str(), 1);
    const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(halvory.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(halvory.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_store: halvory %s failed\n", args.front().c_str());
    std::exit(1);
  }
  return {bench::Seconds(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The same, measured from a process that has only just started: a child's peak memory counts
// the pages it shared with its parent until exec, and this one's are many.
HalvoryRun RunHalvoryFromAFreshProcess(const std::string& halvory, const std::string& store_path,
                                       const std::string& stdout_path,
                                       const std::vector<std::string>& args) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "'" + self + "' " + kHalvoryFlag + " '" + halvory + "' '" + store_path +
                        "' '" + stdout_path + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  HalvoryRun run;
  if (!pipe || std::fscanf(pipe, "%lf %lf", &run.seconds, &run.peak_mib) != 2 ||
      ::pclose(pipe) != 0) {
    std::fprintf(stderr, "bench_store: the halvory run gave no figures\n");
    std::exit(1);
  }
  return run;
}

double Mib(const std::string& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // as the window's toolkit sets it up
  ::setenv("HALVORY_USER", kUser, 1);
  if (argc >= 6 && std::strcmp(argv[1], kHalvoryFlag) == 0) {
    const HalvoryRun run = RunHalvory(argv[2], argv[3], argv[4], {argv + 5, argv + argc});
    std::printf("%f %f\n", run.seconds, run.peak_mib);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], kConvertFlag) == 0) {
    (void)Convert(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_store RECORDS HALVORY\n");
    return 2;
  }
  bench::InstallCommitCounter();

  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  // The same records again as two exports of half each, in folders of their own.
  const std::vector<std::string> halves = {folder.File("first/export.txt"),
                                           folder.File("second/export.txt")};
  std::filesystem::create_directories(folder.File("first"));
  std::filesystem::create_directories(folder.File("second"));
  std::vector<Row> rows;
  rows.reserve(records);
  {
    std::ofstream out(export_path, std::ios::binary);
    std::ofstream first(halves[0], std::ios::binary);
    std::ofstream second(halves[1], std::ios::binary);
    for (std::size_t i = 0; i < records; ++i) {
      const bench::Record record = bench::MakeRecord(i, "\r\n");
      const std::string line = bench::ExportLine(record) + "\r\n";
      out << line;
      (i < records / 2 ? first : second) << line;
      rows.push_back(RowOf(record));
    }
  }

  // Each run twice, in the order null, converter, loader, loader, converter, null: a drift of
  // the disk's or the machine's speed that grows or falls steadily weighs on all alike.
  const Pass null_first = ConvertToNull(export_path, records);
  const Pass converter_first = Convert(export_path, folder.File("converter-1.db"), records);
  const Pass loader_first = Load(rows, folder.File("loader-1.db"));
  const Pass loader_second = Load(rows, folder.File("loader-2.db"));
  const Pass converter_second = Convert(export_path, folder.File("converter-2.db"), records);
  const Pass null_second = ConvertToNull(export_path, records);
  const double at_once_s = ConvertAtOnce(
      {{halves[0], records / 2}, {halves[1], records - records / 2}}, folder.File("at-once.db"));

  // Same statements, same data: every store must hold the same items.
  const std::vector<std::string> items = StoredItems(folder.File("converter-1.db"));
  for (const char* other : {"loader-1.db", "loader-2.db", "converter-2.db"}) {
    if (items.size() != records || StoredItems(folder.File(other)) != items) {
      std::fprintf(stderr, "bench_store: %s differs from converter-1.db (%zu items)\n", other,
                   items.size());
      return 1;
    }
  }

  // Two writers, each export's items in its own order, the same items in all.
  std::vector<std::string> at_once = StoredItems(folder.File("at-once.db"));
  std::vector<std::string> sorted = items;
  std::sort(at_once.begin(), at_once.end());
  std::sort(sorted.begin(), sorted.end());
  if (at_once != sorted) {
    std::fprintf(stderr, "bench_store: the store written by two at once holds other items\n");
    return 1;
  }

  Pass converter = converter_first;
  converter += converter_second;
  Pass loader = loader_first;
  loader += loader_second;
  Pass null = null_first;
  null += null_second;
  const double items_each = 2.0 * static_cast<double>(records);
  const double null_ratio = converter.seconds / null.seconds;
  bench::Row("store: converter into the store / into a null server (ratio)",
             bench::Fixed(null_ratio, 1), "<= 4.0", null_ratio <= 4.0);
  bench::Row("  converter into a null server (items/s)",
             bench::Fixed(items_each / null.seconds, 0));
  bench::Row("  null server, first and last run (s)",
             bench::Fixed(null_first.seconds, 2) + " + " + bench::Fixed(null_second.seconds, 2));
  // What the store costs the converter, through the automation layer and the server's objects,
  // against what SQLite itself needs for the same rows and groups: the server's own work (its
  // objects, the text conversions, the date parsing) is to cost no more than SQLite's.
  const double store_share = (converter.seconds - null.seconds) / loader.seconds;
  const auto per_item = [items_each](std::uint64_t count) {
    return bench::Fixed(static_cast<double>(count) / items_each, 4);
  };
  const auto sync_ms = [](const Pass& pass) {
    return bench::Fixed(pass.counts.sync_seconds * 1e3 / static_cast<double>(pass.counts.commits),
                        3);
  };
  const auto two_runs = [](const Pass& first, const Pass& second) {
    return bench::Fixed(first.seconds, 1) + " + " + bench::Fixed(second.seconds, 1);
  };
  bench::Row("store: converter minus null server / direct loader, same groups (ratio)",
             bench::Fixed(store_share, 2), "<= 2.00", store_share <= 2.00);
  bench::Row("  converter / direct loader (ratio)",
             bench::Fixed(converter.seconds / loader.seconds, 2));
  bench::Row("  records per run, each one item; same items in all stores", std::to_string(records));
  bench::Row("  converter, end to end (items/s)", bench::Fixed(items_each / converter.seconds, 1));
  bench::Row("  direct loader (items/s)", bench::Fixed(items_each / loader.seconds, 1));
  bench::Row("  converter, first and last run (s)", two_runs(converter_first, converter_second));
  bench::Row("  direct loader, second and third run (s)", two_runs(loader_first, loader_second));
  bench::Row("  store's commits per item (converter)", per_item(converter.counts.commits));
  bench::Row("  commits per item (direct loader)", per_item(loader.counts.commits));
  bench::Row("  WAL syncs per item (converter, synchronous=NORMAL: at checkpoints)",
             per_item(converter.counts.wal_syncs));
  // The disk's speed drifts with what else runs on the machine; the time outside the syncs is
  // what the converter and the automation layer add.
  bench::Row("  converter: sync time per commit (ms)", sync_ms(converter));
  bench::Row("  direct loader: sync time per commit (ms)", sync_ms(loader));
  bench::Row("  converter / loader, time outside syncs (ratio)",
             bench::Fixed((converter.seconds - converter.counts.sync_seconds) /
                              (loader.seconds - loader.counts.sync_seconds),
                          2));
  const std::string ics = folder.File("out.ics");
  const HalvoryRun exported = RunHalvoryFromAFreshProcess(argv[2], folder.File("converter-1.db"),
                                                          "/dev/null", {"export", "--output", ics});
  bench::Row("store: halvory export of the store, peak memory (MiB)",
             bench::Fixed(exported.peak_mib, 1), "<= 64", exported.peak_mib <= 64);
  bench::Row("  items exported", std::to_string(records));
  bench::Row("  iCalendar written (MiB)", bench::Fixed(Mib(ics), 1));
  bench::Row("  halvory export (items/s)",
             bench::Fixed(static_cast<double>(records) / exported.seconds, 0));
  // The table measures every row before it prints one: two walks over the store, one row held
  // at a time, so its peak is that of the JSON lines, which hold one item.
  const std::string table_out = folder.File("items.txt");
  const std::string jsonl_out = folder.File("items.jsonl");
  const HalvoryRun table =
      RunHalvoryFromAFreshProcess(argv[2], folder.File("converter-1.db"), table_out, {"items"});
  const HalvoryRun jsonl = RunHalvoryFromAFreshProcess(argv[2], folder.File("converter-1.db"),
                                                       jsonl_out, {"items", "--format", "jsonl"});
  const double table_share = table.peak_mib / jsonl.peak_mib;
  bench::Row("store: halvory items as a table / as JSON lines, peak memory (ratio)",
             bench::Fixed(table_share, 2), "<= 1.50", table_share <= 1.5);
  bench::Row("  halvory items as a table, peak memory (MiB)", bench::Fixed(table.peak_mib, 1));
  bench::Row("  halvory items --format jsonl, peak memory (MiB)", bench::Fixed(jsonl.peak_mib, 1));
  bench::Row("  table and JSON lines written (MiB)",
             bench::Fixed(Mib(table_out), 1) + " + " + bench::Fixed(Mib(jsonl_out), 1));
  bench::Row("  halvory items as a table, JSON lines (items/s)",
             bench::Fixed(static_cast<double>(records) / table.seconds, 0) + ", " +
                 bench::Fixed(static_cast<double>(records) / jsonl.seconds, 0));
  const double one_run_s = converter.seconds / 2;
  bench::Row("store: two conversions of half the records into one store at once (s)",
             bench::Fixed(at_once_s, 2));
  bench::Row("  both complete, each item whole; the same items as one run", "yes");
  bench::Row("  against one run of all the records (ratio)",
             bench::Fixed(at_once_s / one_run_s, 2));
  return 0;
}

// Opening a store: only a regular file (or a missing one, created whole under another name and
// moved into place) reaches SQLite, and one connection per file serves the whole process. The
// steps it takes are in the files store_opening.h names.
#include "halvory/sqlite/store_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "halvory/sqlite/store_opening.h"

namespace halvory {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

Store::Connection::~Connection() {
  if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
  for (auto& [mask, flush] : flushes) sqlite3_finalize(flush.second);
  sqlite3_close(db);
}

std::optional<Header> ReadHeader(int fd) {
  unsigned char bytes[100];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  if (got < 0) return std::nullopt;
  Header header;
  static constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero
  header.sqlite = got == sizeof bytes && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
  if (!header.sqlite) return header;
  header.application_id = std::uint32_t{bytes[68]} << 24 | std::uint32_t{bytes[69]} << 16 |
                          std::uint32_t{bytes[70]} << 8 | bytes[71];
  header.write_ahead = bytes[18] == 2 && bytes[19] == 2;
  return header;
}

namespace {

bool Writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 && ::access(FolderOf(path).c_str(), W_OK) == 0;
}

// A file: URI naming path.
std::string FileUri(const std::string& path) {
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      uri += c;
    }
  }
  return uri;
}

// The URI that opens the store read-only. A folder that cannot be written holds no journal
// unless one was left there; without one nothing can change the store, and SQLite reads a
// write-ahead-journal store there only when told that it is immutable.
std::string ReadOnlyUri(const std::string& path, const std::string& full_name) {
  bool immutable = ::access(FolderOf(full_name).c_str(), W_OK) != 0 && !Exists(full_name + "-wal");
  return immutable ? FileUri(path) + "?immutable=1" : FileUri(path);
}

}  // namespace

Store::Store(std::string path, OpenMode mode) : path_(std::move(path)) { Open(mode); }

void Store::Open(OpenMode mode) {
  const int timeout_ms = BusyTimeoutMs();
  UseDescriptorLocks();
  struct stat info;
  const bool exists = ::stat(path_.c_str(), &info) == 0;
  const int missing = exists ? 0 : errno;
  if (exists && !S_ISREG(info.st_mode)) RefuseOpen(path_, KindOfFile(info.st_mode));
  if (!exists && missing == ENOENT) RefuseDanglingLink(path_);
  // A file where a folder should be is said when the folders are made.
  const bool creatable = mode == OpenMode::kCreate && (missing == ENOENT || missing == ENOTDIR);
  if (!exists && missing != ENOENT && !creatable) RefuseOpen(path_, std::strerror(missing));
  if (!exists && mode != OpenMode::kCreate) RefuseOpen(path_, "there is no such file");
  if (exists && !Readable(path_)) {
    RefuseOpen(path_, std::string("the file cannot be read (") + std::strerror(errno) + ")");
  }

  const bool read_only = mode == OpenMode::kReadOnly;
  const std::string key = RegistryKey(path_);
  if (auto shared = SharedConnection(key, exists, FileIdentity{info.st_dev, info.st_ino})) {
    connection_ = std::move(shared);
    db_ = connection_->db;
    full_name_ = connection_->full_name;
    connection_->stores.push_back(this);
    return;
  }
  if (!read_only) RemoveStaleNewFiles(path_);
  if (!exists) {
    // Measured before a folder is made; a path SQLite cannot name yet (a file where a folder
    // should be) is said when the folders are made.
    if (std::optional<std::string> full = FullName(path_)) RequireShortEnough(path_, *full, true);
    const std::vector<std::string> folders = CreateFolders(path_);
    try {
      CreateStoreFile(path_);
    } catch (...) {
      RemoveFolders(folders);
      throw;
    }
  }
  if (::stat(path_.c_str(), &info) != 0) RefuseOpen(path_, std::strerror(errno));
  if (info.st_size == 0) RefuseOpen(path_, "the file is empty, not a store");
  full_name_ = RequireFullName(path_);
  GuardCompanions(full_name_);
  if (RequireStoreBytes() == 0) {
    // Stores made before they carried the id: told by their schema, read from the main file
    // alone, so that nothing another program left (a journal to roll back, a log to check
    // point) is touched before the file is known for a store.
    OpenConnection(FileUri(path_) + "?immutable=1",
                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, timeout_ms);
    CheckSchema();
    connection_.reset();
    db_ = nullptr;
  }

  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  std::string name = path_;
  if (read_only && !Writable(path_)) {
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    name = ReadOnlyUri(path_, full_name_);
  }
  // Whether journal files were there before: a reader that found none leaves none.
  const bool had_log = Exists(full_name_ + "-wal") || Exists(full_name_ + "-shm");
  OpenConnection(name, flags, timeout_ms);
  connection_->file = TakeOpenedMain().value_or(FileIdentity{info.st_dev, info.st_ino});
  connection_->full_name = full_name_;
  CheckSchema();
  if (read_only) {
    // A reader leaves a journal it found as it found it: the writers checkpoint what they
    // wrote. One it made itself is removed when it closes, unless another program still uses
    // the store then (SQLite's own rule for the last connection to close).
    if (had_log) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return;  // not shared: a store opened later in this process to write opens its own
  }
  Configure();
  RegisterConnection(key, connection_);
}

// Its sessions are over (each rested before its last box); the file it has open is no longer
// the one at the store's path. Committed and checkpointed into its own file through its own
// descriptors, its journal emptied, it closes without removing what now stands at its journal
// files' names, which may be another store's.
void Store::Connection::Retire() {
  if (!db) return;
  if (!stores.empty()) stores.front()->EndSession();
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
  for (auto& [mask, flush] : flushes) sqlite3_finalize(flush.second);
  statements.clear();
  flushes.clear();
  sqlite3_close(db);
  db = nullptr;
  group_open = false;
  open_item = {};
  written = false;
  for (Store* store : stores) store->db_ = nullptr;
}

void Store::OpenConnection(const std::string& name, int flags, int timeout_ms) {
  connection_ = std::make_shared<Connection>();
  connection_->pid = ::getpid();
  connection_->stores.push_back(this);
  (void)TakeCompanionRefusal();  // from an earlier open
  (void)TakeOpenedMain();
  int code = sqlite3_open_v2(name.c_str(), &connection_->db, flags, nullptr);
  db_ = connection_->db;
  if (code != SQLITE_OK) Fail(kOpenAction, code);
  sqlite3_extended_result_codes(db_, 1);
  connection_->timeout_ms = timeout_ms;
  sqlite3_busy_handler(db_, WaitForTurn, connection_.get());
}

std::uint32_t Store::RequireStoreBytes() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // SQLite says why when it cannot read the file either.
  if (fd < 0) return kApplicationId;
  const std::optional<Header> header = ReadHeader(fd);
  ::close(fd);
  if (!header) return kApplicationId;
  if (!header->sqlite) RefuseOpen(path_, "the file is not a store (it is no SQLite database)");
  if (header->application_id != kApplicationId && header->application_id != 0) {
    RefuseOpen(path_, kOtherKind);
  }
  return header->application_id;
}

// The connection closes with its last Store, committing what is held back.
Store::~Store() {
  if (!connection_ || !connection_->db) return;
  if (connection_.use_count() == 1) EndSession();
  std::erase(connection_->stores, this);
}

}  // namespace halvory

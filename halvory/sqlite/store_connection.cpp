// Opening a store: only a regular file (or a missing one, created whole under another name and
// moved into place) reaches SQLite, and one connection per file serves the whole process.
#include "halvory/sqlite/store_connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "halvory/sqlite/schema.h"

namespace halvory {

std::string Duration(int milliseconds) {
  if (milliseconds == 1000) return "1 second";
  std::string text = std::to_string(milliseconds / 1000);
  if (int tenths = milliseconds % 1000 / 100; tenths != 0) {
    text += '.';
    text += std::to_string(tenths);
  }
  text += " seconds";
  return text;
}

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

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw StoreError(std::string(kOpenAction) + " " + path + ": " + reason);
}

// Undoes CreateFolders for a store that could not be made: rmdir leaves a folder that is no
// longer empty.
void RemoveFolders(const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a file's first bytes say: an SQLite database, and the application id in its header.
struct Header {
  bool sqlite = false;
  std::uint32_t application_id = 0;
  bool write_ahead = false;  // its file format says WAL
};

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

// The lock a creator holds on its new file, on a byte SQLite never locks; taking it tells a
// live creator from a dead one.
bool TakeCreatorLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// The name CreateStoreFile gives a new store: ".NAME.new-" and mkostemp's six letters or digits.
bool IsNewFileName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void RemoveNewFile(const std::string& temporary) {
  // The main file last: while it is there, its leftovers can still be told as ours.
  for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
    ::unlink((temporary + suffix).c_str());
  }
}

// What a creation killed before its end leaves beside the store: a file under CreateStoreFile's
// name, this user's, empty or a store of this halvory, whose creator no longer holds its lock.
// The lock taken here also keeps a creator that has not locked its file yet from using it.
void RemoveStaleNewFiles(const std::string& path) {
  const std::string folder = FolderOf(path);
  // Appended, not "." + name: GCC 12 at -O3 warns falsely of overlapping copies for that.
  std::string prefix = ".";
  prefix += BaseName(path);
  prefix += ".new-";
  std::vector<std::string> found;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (IsNewFileName(entry->d_name, prefix)) found.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(listing);
  }
  for (const std::string& file : found) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                 TakeCreatorLock(fd);
    if (stale && info.st_size != 0) {
      const std::optional<Header> header = ReadHeader(fd);
      stale = header && header->sqlite && header->application_id == kApplicationId;
    }
    if (stale) RemoveNewFile(file);
    ::close(fd);
  }
}

// HALVORY_BUSY_TIMEOUT_MS when set, else the default; a value that is no number of milliseconds
// in range is refused rather than quietly replaced.
int BusyTimeoutMs() {
  const char* text = std::getenv("HALVORY_BUSY_TIMEOUT_MS");
  if (!text || !*text) return Store::kBusyTimeoutMs;
  std::string_view digits(text);
  bool number = digits.size() <= 7 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  long value = number ? std::strtol(text, nullptr, 10) : 0;
  if (value < 1 || value > Store::kMaxBusyTimeoutMs) {
    throw StoreError("HALVORY_BUSY_TIMEOUT_MS must be a whole number of milliseconds from 1 to " +
                     std::to_string(Store::kMaxBusyTimeoutMs) + ", not \"" + std::string(text) +
                     "\"");
  }
  return static_cast<int>(value);
}

// mkdir -p for the store's folder; returns the folders it made, outermost first.
std::vector<std::string> CreateFolders(const std::string& file_path) {
  std::vector<std::string> made;
  std::size_t slash = file_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return made;
  std::string folder = file_path.substr(0, slash);
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    std::string prefix = folder.substr(0, at);
    int error = ::mkdir(prefix.c_str(), 0700) == 0 ? 0 : errno;
    if (error == 0) made.push_back(prefix);
    struct stat info;
    if (error == EEXIST)
      error = ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
      RemoveFolders(made);
      Refuse(file_path, "cannot create the folder " + prefix + ": " + std::strerror(error));
    }
  }
  return made;
}

std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a store file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a store file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a store file";
  if (S_ISSOCK(mode)) return "it is a socket, not a store file";
  return "it is not a regular file";
}

// A symbolic link to nothing: a new store is not made at the end of a link, which another user
// may have planted in a shared folder.
void RefuseDanglingLink(const std::string& path) {
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
  std::string target(static_cast<std::size_t>(link.st_size) + 1, '\0');
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  Refuse(path, "it is a symbolic link to " + target + ", and there is no such file");
}

// Why SQLite failed, in the system's words where it has them.
std::string FailureReason(sqlite3* db, int code, const char* message) {
  if (std::optional<std::string> refused = TakeCompanionRefusal()) return *refused;
  if ((code & 0xFF) == SQLITE_FULL) return std::strerror(ENOSPC);
  if (const int error = db ? sqlite3_system_errno(db) : 0;
      error != 0 && ((code & 0xFF) == SQLITE_IOERR || (code & 0xFF) == SQLITE_CANTOPEN)) {
    return std::strerror(error);
  }
  return message ? message : sqlite3_errstr(code);
}

// A new file under a name of its own beside path, locked as its creator's. A cleaner that took
// the lock first (RemoveStaleNewFiles) removes the file: another name is tried.
std::pair<std::string, int> MakeNewFile(const std::string& path) {
  for (;;) {
    std::string temporary = FolderOf(path) + "/." + BaseName(path) + ".new-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      Refuse(path,
             "cannot create it in the folder " + FolderOf(path) + ": " + std::strerror(errno));
    }
    struct stat mine, named;
    if (TakeCreatorLock(fd) && ::fstat(fd, &mine) == 0 && ::stat(temporary.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      return {temporary, fd};
    }
    ::close(fd);
  }
}

// Makes a new store under a temporary name beside path and moves it into place unless another
// process was first: nobody ever opens a half-made store, and every creator ends with the one
// store that won. The schema is committed with a rollback journal, synced into the file itself;
// only then does the file turn to a write-ahead journal (an empty one) and get its name, so a
// full disk or a kill leaves no named store without its schema.
void CreateStoreFile(const std::string& path) {
  // Named, not bound: the lambda below captures them, which clang 14 refuses of bindings.
  const std::pair<std::string, int> made = MakeNewFile(path);
  const std::string& temporary = made.first;
  const int fd = made.second;
  auto fail = [&path, &temporary, fd](const std::string& reason) {
    RemoveNewFile(temporary);
    ::close(fd);
    Refuse(path, "cannot create it in the folder " + FolderOf(path) + ": " + reason);
  };
  if (std::optional<std::string> full = FullName(temporary)) GuardCompanions(*full);
  (void)TakeCompanionRefusal();  // from an earlier open
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Pages of 16 KiB, not SQLite's 4 KiB: a group's items make a third of the journal's writes,
  // and a quarter of the pages to split. A store made with other pages keeps them.
  const std::string script =
      std::string("PRAGMA page_size = 16384; PRAGMA synchronous = FULL; BEGIN; ") + kStoreSchema +
      StampApplicationId() + "; COMMIT; PRAGMA journal_mode = WAL;";
  char* message = nullptr;
  if (code == SQLITE_OK) code = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  std::string reason = code == SQLITE_OK ? "" : FailureReason(db, code, message);
  sqlite3_free(message);
  if (sqlite3_close(db) != SQLITE_OK && code == SQLITE_OK) {
    code = SQLITE_ERROR;
    reason = "it could not be closed";
  }
  if (code != SQLITE_OK) fail(reason);
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  // What SQLite may have kept from the system: the file must be whole, and a store.
  const std::optional<Header> header = ReadHeader(fd);
  if (!header || !header->sqlite || header->application_id != kApplicationId ||
      !header->write_ahead) {
    fail("the new file is not a whole store");
  }
  int error = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                  ? errno
                  : 0;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the exclusive rename: a hard link fails just as well when a store
    // is there.
    error = ::link(temporary.c_str(), path.c_str()) ? errno : 0;
  }
  RemoveNewFile(temporary);
  ::close(fd);
  if (error != 0 && error != EEXIST) Refuse(path, std::strerror(error));
  if (int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// Another connection is writing: wait for it in short sleeps, since a writer holds the store for
// one group (or one change) at a time, until the timeout.
int WaitForTurn(void* data, int attempt) {
  auto* connection = static_cast<Store::Connection*>(data);
  const auto now = Clock::now();
  if (attempt == 0) {
    connection->wait_started = now;
    connection->gave_up = false;
  }
  if (now - connection->wait_started >= std::chrono::milliseconds(connection->timeout_ms)) {
    connection->gave_up = true;
    return 0;
  }
  std::this_thread::sleep_for(
      std::chrono::microseconds(std::min(50 << std::min(attempt, 5), 1000)));
  return 1;
}

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<Store::Connection>>& Registry() {
  static std::map<std::string, std::weak_ptr<Store::Connection>> registry;
  return registry;
}

// The same file by whatever path it is named.
std::string RegistryKey(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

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

// What a new store's temporary name adds to its path: ".NAME.new-XXXXXX" for "NAME".
constexpr std::size_t kTemporaryLength = std::string_view("..new-XXXXXX").size();

std::string TooLong(std::size_t length, std::size_t limit) {
  return "its path is " + std::to_string(length) + " bytes long, and SQLite opens only paths of " +
         "fewer than " + std::to_string(limit + 1);
}

// Refuses a file whose name, as SQLite gives it, is too long for SQLite to open it.
void RequireShortEnough(const std::string& path, const std::string& full_name, bool new_store) {
  const std::size_t limit = MaxFullNameLength() - (new_store ? kTemporaryLength : 0);
  if (full_name.size() > limit) {
    Refuse(path, TooLong(full_name.size(), limit) + (new_store ? " for a new store" : ""));
  }
}

// The name SQLite gives path's file, refused when SQLite would not open it.
std::string RequireFullName(const std::string& path) {
  std::optional<std::string> full = FullName(path);
  if (!full) Refuse(path, "SQLite cannot name the file");
  RequireShortEnough(path, *full, false);
  return *full;
}

bool Readable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

// SQLite says "unable to open database file" for every cause; these are the ones a user meets.
std::string CantOpenReason(const std::string& path, const std::string& full_name,
                           const char* sqlite_text) {
  if (!Readable(path)) return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  const std::string folder = FolderOf(full_name);
  if (::access(folder.c_str(), W_OK) != 0) {
    const std::string why = std::strerror(errno);
    if (Exists(full_name + "-wal") && !Exists(full_name + "-shm")) {
      return "its journal " + full_name + "-wal is there without its index " + full_name +
             "-shm, and the folder " + folder + " cannot be written to make one (" + why + ")";
    }
    return "the folder " + folder + " cannot be written (" + why +
           "), and the store keeps its journal files there";
  }
  if (::access(path.c_str(), W_OK) != 0)
    return std::string("the file cannot be written (") + std::strerror(errno) + ")";
  return sqlite_text;
}

Store::Store(std::string path, OpenMode mode) : path_(std::move(path)) { Open(mode); }

void Store::Open(OpenMode mode) {
  const int timeout_ms = BusyTimeoutMs();
  UseDescriptorLocks();
  struct stat info;
  const bool exists = ::stat(path_.c_str(), &info) == 0;
  const int missing = exists ? 0 : errno;
  if (exists && !S_ISREG(info.st_mode)) Refuse(path_, KindOfFile(info.st_mode));
  if (!exists && missing == ENOENT) RefuseDanglingLink(path_);
  // A file where a folder should be is said when the folders are made.
  const bool creatable = mode == OpenMode::kCreate && (missing == ENOENT || missing == ENOTDIR);
  if (!exists && missing != ENOENT && !creatable) Refuse(path_, std::strerror(missing));
  if (!exists && mode != OpenMode::kCreate) Refuse(path_, "there is no such file");
  if (exists && !Readable(path_)) {
    Refuse(path_, std::string("the file cannot be read (") + std::strerror(errno) + ")");
  }

  const bool read_only = mode == OpenMode::kReadOnly;
  const std::string key = RegistryKey(path_);
  {
    // One connection per file and process: SQLite shares each file's locks among a process's
    // connections, which is right only while one descriptor of the file holds them.
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (auto shared = Registry()[key].lock(); shared && shared->pid == ::getpid()) {
      if (exists && shared->file == FileIdentity{info.st_dev, info.st_ino}) {
        connection_ = std::move(shared);
        db_ = connection_->db;
        full_name_ = connection_->full_name;
        connection_->stores.push_back(this);
        return;
      }
      // The path names another file now, or none (removed, or replaced by a restore or a move):
      // the store at the path is opened anew, as by a program started now.
      Registry().erase(key);
      shared->Retire();
    }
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
  if (::stat(path_.c_str(), &info) != 0) Refuse(path_, std::strerror(errno));
  if (info.st_size == 0) Refuse(path_, "the file is empty, not a store");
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
  std::lock_guard<std::mutex> lock(registry_mutex);
  std::erase_if(Registry(), [](const auto& entry) { return entry.second.expired(); });
  Registry()[key] = connection_;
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
  if (!header->sqlite) Refuse(path_, "the file is not a store (it is no SQLite database)");
  if (header->application_id != kApplicationId && header->application_id != 0) {
    Refuse(path_, kOtherKind);
  }
  return header->application_id;
}

// The connection closes with its last Store, committing what is held back.
Store::~Store() {
  if (!connection_ || !connection_->db) return;
  if (connection_.use_count() == 1) EndSession();
  std::erase(connection_->stores, this);
}

void Store::Fail(const char* action, int code) const {
  Connection& connection = *connection_;
  const bool gave_up = std::exchange(connection.gave_up, false);
  // Some errors (a full disk, an I/O error) roll the whole transaction back: the group is gone.
  if (connection.group_open && db_ && sqlite3_get_autocommit(db_)) LoseGroup();
  std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  const int system_error = db_ ? sqlite3_system_errno(db_) : 0;
  if ((code & 0xFF) == SQLITE_BUSY && gave_up) {
    reason = "another program kept it locked for " + Duration(connection.timeout_ms);
  } else if (std::optional<std::string> refused = TakeCompanionRefusal();
             refused && ((code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_IOERR)) {
    reason = *refused;
  } else if ((code & 0xFF) == SQLITE_CANTOPEN) {
    reason = CantOpenReason(path_, full_name_.empty() ? path_ : full_name_, reason.c_str());
  } else if ((code & 0xFF) == SQLITE_FULL || ((code & 0xFF) == SQLITE_IOERR &&
                                              (system_error == ENOSPC || system_error == EDQUOT))) {
    // A full disk in one form, the system's, as when a store is made: SQLite says "database or
    // disk is full" where it meets it writing, and an I/O error where growing the index file.
    reason = std::strerror(system_error == EDQUOT ? EDQUOT : ENOSPC);
  } else if (code == SQLITE_CONSTRAINT_FOREIGNKEY) {
    reason = "the calendar's account is no longer in the store";
  } else if ((code & 0xFF) == SQLITE_NOTADB) {
    reason = "the file is not a store (it is no SQLite database)";
  } else if ((code & 0xFF) == SQLITE_CORRUPT) {
    reason = Damaged(reason);
  }
  throw SqliteError(std::string(action) + " " + path_ + ": " + reason, code);
}

void Store::RequireConnection(const char* action) const {
  if (!db_) {
    throw StoreError(std::string(action) + " " + path_ +
                     ": the file was removed or replaced since this session opened it");
  }
}

std::string Damaged(const std::string& what) { return "the store is damaged (" + what + ")"; }

}  // namespace halvory

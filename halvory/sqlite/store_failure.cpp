// A failed SQLite call as the user's sentence: what the store was doing, its path, and why, in
// the system's words where SQLite's are not the ones a user needs.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "halvory/sqlite/store_connection.h"

namespace halvory {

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

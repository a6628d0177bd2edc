/*
 * Picks whose calendar a command reads, from the SQLite store or a CalDAV server, and keeps that
 * store open for Walk and Together. On SQLite the account is --account or the signed-in user's
 * name; on a server it is the signed-in account unless --account names one that has granted it
 * proxy access. store_ points into whichever of sqlite_ or server_ is held.
 */
#include "halvory/cli/chosen_calendar.h"

#include <optional>
#include <string>

#include "halvory/caldav/calendar_store.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_location.h"

namespace halvory::cli {
namespace {

// --account, or the signed-in user as the server's Login sees it.
Account ChosenAccount(Store& store, const Arguments& args) {
  // Has is checked first, so "--account=" gives an empty name and is refused instead of falling
  // back to the signed-in user.
  std::string name = args.Has("--account") ? args.Value("--account", "") : SignedInUserName();
  if (name.empty()) throw UsageError("option --account needs a name");
  std::optional<Account> account = store.FindAccount(name);
  if (!account) throw StoreError(NoAccountText(name));
  return *account;
}

}  // namespace

ChosenCalendar::ChosenCalendar(const StoreChoice& choice, const Arguments& args) {
  if (!choice.server) {
    // Read-only: reading a calendar never creates or writes the store.
    sqlite_ = std::make_unique<Store>(choice.sqlite_path, Store::OpenMode::kReadOnly);
    account_ = ChosenAccount(*sqlite_, args);
    store_ = sqlite_.get();
    return;
  }
  server_ = std::make_unique<caldav::CalendarStore>(*choice.server);
  account_ = server_->SignIn("");
  store_ = server_.get();
  // Without --account the signed-in account's own calendar is read.
  if (!args.Has("--account")) return;
  std::string name = args.Value("--account", "");
  if (name.empty()) throw UsageError("option --account needs a name");
  std::optional<Account> account = server_->FindAccount(name);
  // An unknown account and one that has granted no proxy access fail alike, with the same message.
  if (!account || !server_->HasGrantedProxy(account->id, account_.id)) {
    throw StoreError(NoProxyAccessText(name));
  }
  account_ = *account;
}

ChosenCalendar::~ChosenCalendar() = default;

void ChosenCalendar::Walk(const std::function<void(const Item&)>& visit) {
  store_->WalkItems(account_.id, visit);
}

// Only the SQLite store groups the reads through ReadTogether; on a server they simply run in
// turn.
void ChosenCalendar::Together(const std::function<void()>& reads) {
  if (sqlite_) {
    sqlite_->ReadTogether(reads);
  } else {
    reads();
  }
}

}  // namespace halvory::cli

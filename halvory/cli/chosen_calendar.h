// The calendar that halvory items and halvory export read, in the chosen store: --account's, or
// the signed-in user's.
#pragma once

#include <functional>
#include <memory>

#include "halvory/cli/arguments.h"
#include "halvory/item_store.h"
#include "halvory/store_choice.h"

namespace halvory {
class Store;
namespace caldav {
class CalendarStore;
}
}  // namespace halvory

namespace halvory::cli {

// A CalDAV server is read as it answers (two walks are two listings).
class ChosenCalendar {
 public:
  ChosenCalendar(const StoreChoice& choice, const Arguments& args);
  ~ChosenCalendar();

  [[nodiscard]] const Account& account() const { return account_; }
  void Walk(const std::function<void(const Item&)>& visit);
  // The reads see one state of the SQLite store.
  void Together(const std::function<void()>& reads);

 private:
  std::unique_ptr<Store> sqlite_;
  std::unique_ptr<caldav::CalendarStore> server_;
  ItemStore* store_ = nullptr;
  Account account_;
};

}  // namespace halvory::cli

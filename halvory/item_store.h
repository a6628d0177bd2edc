// What the stand-in's objects keep their items in, whichever store that is: the SQLite file
// (halvory/sqlite/) or a CalDAV server (halvory/caldav/). The objects (objects.cpp) call only
// this; store_choice.h picks the store.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvory {

// What the user reads when the store refuses: names the store and the reason. Each store's
// own refusals are this or a kind of it (halvory/sqlite/store.h's SqliteError).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AccountKind { kUser, kResource };

struct Account {
  std::int64_t id = 0;
  std::string name;
  AccountKind kind = AccountKind::kUser;
};

struct AccountSummary {
  Account account;
  std::vector<std::string> proxies;         // the users who may open this account's calendar
  std::optional<std::string> signed_in_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

enum class TextField { kSubject, kBody };
enum class DateField { kStart, kEnd, kDue };

// A date as the item received it, and the local date and time read from it (ISO 8601).
struct DateValue {
  std::string text;
  std::string at;
  // The zone `at` is a local time of, where the store knows one (a time a calendar server holds
  // in a zone or in UTC); empty for a local time as the item was given it.
  std::string zone = {};
};

struct Item {
  std::int64_t id = 0;  // ascending in the order the items were added
  std::string uid;
  std::string class_name;
  std::optional<std::string> subject;
  std::optional<DateValue> start;
  std::optional<DateValue> end;
  std::optional<DateValue> due;
  std::optional<std::string> body;
  bool on_calendar = false;
  std::string changed_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
};

// An account name as error texts show it: quoted when it is empty, has blanks at either end or
// holds control characters, as is otherwise.
[[nodiscard]] std::string ShownName(std::string_view name);

// The user-facing texts for a missing account and a missing grant; the server and the command
// both use them.
[[nodiscard]] std::string NoAccountText(std::string_view name);
[[nodiscard]] std::string NoProxyAccessText(std::string_view name);

// "1 item", "56 items".
[[nodiscard]] std::string ItemCount(std::int64_t count);

// The time as the stores stamp an item's change, UTC: "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string UtcText(std::time_t when);

// What the user reads after a refusal, so as to know what converting the export again would
// double: "the store holds 10 items of this run", the holder being "the store".
[[nodiscard]] std::string HoldingText(std::string_view holder, std::int64_t count);

// What the store said of a finished item it answers only later (StoreAnswers::TakeAnswers).
struct ItemAnswer {
  enum class Kind { kAdded, kAlreadyThere, kRefused };
  std::int64_t item_id = 0;
  Kind kind = Kind::kAdded;
  std::string reason;  // a refusal's, in the store's words
};

// A store that keeps a client's counts in the same commit as the items they count; a client of
// a store that keeps none settles without them.
class StoreMarks {
 public:
  // From now on this session's items are counted under (name, run), from zero.
  virtual void CountFrom(std::string_view name, std::int64_t run) = 0;
  // The kept counts under name, by run, lowest run first.
  [[nodiscard]] virtual std::vector<std::pair<std::int64_t, std::int64_t>> MarksOf(
      std::string_view name) = 0;

 protected:
  virtual ~StoreMarks() = default;
};

// A store that answers an item only after the call that finished it (a put still in flight, a
// group not yet committed); a store that is not has answered each item then: a refusal raised,
// otherwise added.
class StoreAnswers {
 public:
  // The item the last AddItem made: 0 before any.
  [[nodiscard]] virtual std::int64_t LastItem() const = 0;
  // The answers that came since the last call, in the order they came; the first call starts
  // keeping them, so a session whose client never asks holds none.
  [[nodiscard]] virtual std::vector<ItemAnswer> TakeAnswers() = 0;

 protected:
  virtual ~StoreAnswers() = default;
};

// The store of one session: its accounts, its items and its rest. Items are made one at a time:
// AddItem opens an item, the Set calls give it its values, and it is finished by the next
// AddItem, Rest or EndSession; a store may keep it back until then. Every refusal is a
// StoreError with the words the user reads.
class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // The user's account; a store that cannot be reached or written fails here.
  virtual Account SignIn(std::string_view user) = 0;
  [[nodiscard]] virtual std::optional<Account> FindAccount(std::string_view name) = 0;
  // Whether the user may open the owner's calendar by proxy.
  [[nodiscard]] virtual bool HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id) = 0;

  [[nodiscard]] virtual std::int64_t AddItem(std::int64_t account_id,
                                             std::string_view class_name) = 0;
  virtual void SetText(std::int64_t item_id, TextField field, std::string text) = 0;
  virtual void SetDate(std::int64_t item_id, DateField field, DateValue value) = 0;
  virtual void SetOnCalendar(std::int64_t item_id, bool on_calendar) = 0;
  // A put of the item being made was refused: the item leaves nothing.
  virtual void DropItem(std::int64_t item_id) noexcept = 0;
  // Each item of the account's calendar, one at a time.
  virtual void WalkItems(std::int64_t account_id,
                         const std::function<void(const Item&)>& visit) = 0;

  // Everything told so far is kept, or this raises why not, with HeldText after it: a box
  // counts only what is kept.
  virtual void Rest() = 0;
  // How many items of this session the store holds, as HoldingText says it.
  [[nodiscard]] virtual std::string HeldText() const = 0;
  // The session ended: rests, quietly (nobody is left to tell; the converter has rested before
  // its last box), then Ended.
  void EndSession() noexcept;

  // Names this store among all others, the same however it is reached ("stand-in store ID",
  // "CalDAV server URL"); empty when it cannot tell.
  [[nodiscard]] virtual std::string Identity() = 0;

  // The store's counts and later answers, for a client that asks once; null for a store that
  // keeps no counts, or answers each item at once.
  [[nodiscard]] virtual StoreMarks* Marks() { return nullptr; }
  [[nodiscard]] virtual StoreAnswers* Answers() { return nullptr; }

 protected:
  ItemStore() = default;
  ItemStore(const ItemStore&) = default;
  ItemStore& operator=(const ItemStore&) = default;

  // What a store does once its session has ended and rested.
  virtual void Ended() noexcept {}
  // An item write failed: raises the reason with what the user needs next, how much of the run
  // the store holds.
  [[noreturn]] void RefuseItems(const std::string& reason) const;
};

}  // namespace halvory

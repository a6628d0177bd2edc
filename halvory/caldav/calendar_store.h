// The stand-in's items kept in a CalDAV server: the store seam over a signed-in Session. Accounts
// are the server's: the user's own calendar, and a proxy's when the server lets the user write it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvory/caldav/session.h"
#include "halvory/caldav/settings.h"
#include "halvory/item_store.h"

namespace halvory::caldav {

// How a CalDAV store names itself among all others, "CalDAV server " and the CalendarIdentity
// of the user's calendar: from a session, the calendar it found (the server's own path for it);
// without one (the migration command's dry run, which signs in to nothing), the URL as given,
// which is the same for a calendar's URL however it is spelt.
[[nodiscard]] std::string StoreIdentity(const Settings& settings);

class CalendarStore final : public ItemStore, public StoreAnswers {
 public:
  explicit CalendarStore(Settings settings);
  ~CalendarStore() override;
  CalendarStore(const CalendarStore&) = delete;
  CalendarStore& operator=(const CalendarStore&) = delete;

  // Signs in to the server; its refusal, or a server out of reach, is a StoreError with the
  // server's reason, also written to standard error.
  Account SignIn(std::string_view user) override;
  // Every name is an account; whether it is a calendar the user may write to is
  // HasGrantedProxy's answer.
  [[nodiscard]] std::optional<Account> FindAccount(std::string_view name) override;
  [[nodiscard]] bool HasGrantedProxy(std::int64_t owner_id, std::int64_t user_id) override;

  // An item is put when it is finished: at the next AddItem, Rest or EndSession.
  [[nodiscard]] std::int64_t AddItem(std::int64_t account_id, std::string_view class_name) override;
  void SetText(std::int64_t item_id, TextField field, std::string text) override;
  void SetDate(std::int64_t item_id, DateField field, DateValue value) override;
  void SetOnCalendar(std::int64_t item_id, bool on_calendar) override;
  void DropItem(std::int64_t item_id) noexcept override;
  // The items as the server holds them, in its order, read back by the iCalendar mapping.
  void WalkItems(std::int64_t account_id, const std::function<void(const Item&)>& visit) override;
  // Waits for every answer; raises the first refusal, naming how many items of this session
  // the server holds ("the CalDAV server holds 10 items of this run").
  void Rest() override;
  [[nodiscard]] std::string HeldText() const override;
  // StoreIdentity's. The server keeps no counts of a client's: the items' own names (their
  // UIDs) keep a second conversion from doubling them.
  [[nodiscard]] std::string Identity() override;

  // Puts are answered as they come: an item is confirmed, found there (412, the same object)
  // or refused after the call that finished it.
  [[nodiscard]] StoreAnswers* Answers() override { return this; }
  [[nodiscard]] std::int64_t LastItem() const override { return last_item_; }
  [[nodiscard]] std::vector<ItemAnswer> TakeAnswers() override;

  // For a reader that finds objects by name, not by the items they hold; each refuses an account
  // without a calendar the user may write. The calendar objects of the account's calendar as the
  // server holds them, handed on as they arrive: each one's URL and its iCalendar text.
  void ListObjects(
      std::int64_t account_id,
      const std::function<void(const std::string& url, const std::string& ical)>& visit);
  // The URL of the account's calendar.
  [[nodiscard]] const std::string& CalendarUrl(std::int64_t account_id) const;

 private:
  Session& SignedIn();
  [[nodiscard]] const Calendar& CalendarOf(std::int64_t account_id) const;
  Item& OpenItem(std::int64_t item_id);
  void FinishOpenItem();
  void AnswerRefused(std::int64_t item_id, std::string reason);
  // Waits for every other answer first, so that the count told is what the server holds.
  [[noreturn]] void RefuseAfterAnswers(const std::string& reason);

  Settings settings_;
  std::unique_ptr<Session> session_;
  // By account id, from 1: the user's own calendar first, then each proxy asked for (none
  // when the user may not write it).
  std::vector<std::pair<std::string, std::optional<Calendar>>> accounts_;
  std::int64_t last_item_ = 0;
  std::optional<Item> open_;
  std::int64_t open_account_ = 0;
  // Kept from the first TakeAnswers on, until the next.
  bool keep_answers_ = false;
  std::vector<ItemAnswer> answers_;
};

}  // namespace halvory::caldav

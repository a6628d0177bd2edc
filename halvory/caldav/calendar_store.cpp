/*
 * Keeps items in a CalDAV server behind the item store's interface. SignIn opens a Session and
 * makes the user's calendar account 1, and FindAccount adds one account for each further name,
 * with a calendar only when the server offers one as a proxy. AddItem opens one item at a time and
 * the setters fill it. The item is put when the next AddItem, Rest or EndSession finishes it. Put
 * answers arrive through the session's callback and are gathered as ItemAnswers once TakeAnswers
 * has been called.
 */
#include "halvory/caldav/calendar_store.h"

#include <utility>

#include "halvory/caldav/calendar_identity.h"
#include "halvory/ical/icalendar.h"

namespace halvory::caldav {
namespace {

constexpr std::string_view kIdentityHead = "CalDAV server ";

// Any outcome not listed, like kRefused itself, falls out of the switch to kRefused.
ItemAnswer::Kind KindOf(PutOutcome outcome) {
  switch (outcome) {
    case PutOutcome::kCreated:
      return ItemAnswer::Kind::kAdded;
    case PutOutcome::kAlreadyThere:
      return ItemAnswer::Kind::kAlreadyThere;
    case PutOutcome::kRefused:
      break;
  }
  return ItemAnswer::Kind::kRefused;
}

}  // namespace

std::string StoreIdentity(const Settings& settings) {
  return std::string(kIdentityHead) + CalendarIdentity(settings.url);
}

CalendarStore::CalendarStore(Settings settings) : settings_(std::move(settings)) {}

std::string CalendarStore::Identity() {
  if (!session_) return StoreIdentity(settings_);
  return std::string(kIdentityHead) + CalendarIdentity(session_->calendar().url);
}

// Puts still in flight would be abandoned with the session: they are answered first.
CalendarStore::~CalendarStore() { EndSession(); }

Account CalendarStore::SignIn(std::string_view /*user*/) {
  // The server says who signs in: the settings' user, with the netrc's password.
  if (!session_) {
    try {
      session_ = Session::SignIn(settings_);
    } catch (const CaldavError& error) {
      throw StoreError(error.what());
    }
    // Only the first sign-in fills accounts_, so account 1 is always the user's own calendar. It
    // is named by the settings' user or, when that is empty, by the principal the server reports.
    accounts_.emplace_back(settings_.user.empty() ? session_->principal() : settings_.user,
                           session_->calendar());
    // Answers that arrive before the first TakeAnswers are dropped, because keep_answers_ is still
    // false.
    session_->OnAnswered([this](const PutAnswer& answer) {
      if (keep_answers_) answers_.push_back({answer.item_id, KindOf(answer.outcome), answer.why});
    });
  }
  return Account{1, accounts_.front().first, AccountKind::kUser};
}

std::optional<Account> CalendarStore::FindAccount(std::string_view name) {
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    // A name already asked for keeps its id, its index plus one, and is not added twice.
    if (accounts_[i].first == name) {
      return Account{static_cast<std::int64_t>(i + 1), std::string(name), AccountKind::kUser};
    }
  }
  std::optional<Calendar> calendar;
  try {
    calendar = SignedIn().ProxyCalendar(name);
  } catch (const CaldavError& error) {
    throw StoreError(error.what());
  }
  // The name is added even when ProxyCalendar finds no calendar, and that empty entry is what
  // makes HasGrantedProxy and CalendarOf refuse it.
  accounts_.emplace_back(std::string(name), std::move(calendar));
  return Account{static_cast<std::int64_t>(accounts_.size()), std::string(name),
                 AccountKind::kUser};
}

bool CalendarStore::HasGrantedProxy(std::int64_t owner_id, std::int64_t /*user_id*/) {
  // Only the owner's entry decides the answer, and the user id is not read.
  return owner_id >= 1 && static_cast<std::size_t>(owner_id) <= accounts_.size() &&
         accounts_[static_cast<std::size_t>(owner_id - 1)].second.has_value();
}

Session& CalendarStore::SignedIn() {
  if (!session_) throw StoreError("Not signed in to the CalDAV server " + settings_.url);
  return *session_;
}

const Calendar& CalendarStore::CalendarOf(std::int64_t account_id) const {
  if (account_id < 1 || static_cast<std::size_t>(account_id) > accounts_.size() ||
      !accounts_[static_cast<std::size_t>(account_id - 1)].second) {
    throw StoreError("No calendar for that account on the CalDAV server " + settings_.url);
  }
  return *accounts_[static_cast<std::size_t>(account_id - 1)].second;
}

std::int64_t CalendarStore::AddItem(std::int64_t account_id, std::string_view class_name) {
  // The previous item is put first, while open_account_ still names its account.
  FinishOpenItem();
  static_cast<void>(CalendarOf(account_id));  // refuses an account without one
  open_.emplace();
  open_->class_name = std::string(class_name);
  open_->id = ++last_item_;
  open_account_ = account_id;
  return last_item_;
}

Item& CalendarStore::OpenItem(std::int64_t item_id) {
  // Only the one open item can change, so an id that was already put, dropped or never given is
  // refused.
  if (!open_ || open_->id != item_id) {
    throw StoreError("Item " + std::to_string(item_id) +
                     " is on the CalDAV server already and cannot be changed");
  }
  return *open_;
}

void CalendarStore::SetText(std::int64_t item_id, TextField field, std::string text) {
  Item& item = OpenItem(item_id);
  (field == TextField::kSubject ? item.subject : item.body) = std::move(text);
}

void CalendarStore::SetDate(std::int64_t item_id, DateField field, DateValue value) {
  Item& item = OpenItem(item_id);
  (field == DateField::kStart ? item.start
   : field == DateField::kEnd ? item.end
                              : item.due) = std::move(value);
  // Only a new start is checked, and only after it is stored, so the check sees the item's new
  // date.
  if (field != DateField::kStart) return;
  try {
    SignedIn().CheckComponent(CalendarOf(open_account_), item);
  } catch (const CaldavError& error) {
    throw StoreError(error.what());
  }
}

void CalendarStore::SetOnCalendar(std::int64_t item_id, bool on_calendar) {
  OpenItem(item_id).on_calendar = on_calendar;
}

void CalendarStore::DropItem(std::int64_t item_id) noexcept {
  if (open_ && open_->id == item_id) open_.reset();
}

// The item is sent once it is whole; the put is answered later, Rest waiting for it.
void CalendarStore::FinishOpenItem() {
  if (!open_) return;
  // The item leaves open_ before the put, so a put that throws leaves nothing open for a later
  // AddItem or Rest to send again.
  Item item = std::move(*open_);
  open_.reset();
  try {
    SignedIn().Put(CalendarOf(open_account_), item);
  } catch (const CaldavError& error) {
    // A put's failure is an earlier item's: raised before this item was sent, or once it was
    // sent, while it waited for room (its own answer then comes too, and the rest counts it).
    AnswerRefused(item.id, error.kind() == CaldavError::Kind::kPut
                               ? "not sent, as an earlier item was not kept"
                               : error.what());
    // Waits for the remaining answers, then refuses with this put's error.
    RefuseAfterAnswers(error.what());
  }
}

void CalendarStore::AnswerRefused(std::int64_t item_id, std::string reason) {
  if (keep_answers_) answers_.push_back({item_id, ItemAnswer::Kind::kRefused, std::move(reason)});
}

std::vector<ItemAnswer> CalendarStore::TakeAnswers() {
  // The first call switches the session to TellRefusalsByAnswers and starts keeping answers. Each
  // call hands over and empties the answers gathered since the last one.
  if (!keep_answers_ && session_) session_->TellRefusalsByAnswers();
  keep_answers_ = true;
  std::vector<ItemAnswer> taken;
  taken.swap(answers_);
  return taken;
}

std::string CalendarStore::HeldText() const {
  return HoldingText("the CalDAV server",
                     static_cast<std::int64_t>(session_ ? session_->counts().held() : 0));
}

void CalendarStore::RefuseAfterAnswers(const std::string& reason) {
  try {
    if (session_) session_->Rest();
  } catch (const CaldavError&) {
    // The first failure is the one told.
  }
  RefuseItems(reason);
}

void CalendarStore::Rest() {
  if (!session_) return;
  // The open item is put before waiting, so Rest also waits for that item's answer.
  FinishOpenItem();
  try {
    session_->Rest();
  } catch (const CaldavError& error) {
    RefuseItems(error.what());
  }
}

void CalendarStore::WalkItems(std::int64_t account_id,
                              const std::function<void(const Item&)>& visit) {
  // Items are numbered from 1 in the order the server lists them, not by the ids they had when
  // they were added.
  std::int64_t position = 0;
  const ical::TimeZone shown_in = ical::TimeZone::FromSetting(settings_.time_zone);
  ListObjects(account_id, [&](const std::string&, const std::string& ical) {
    ical::ReadICalendarItems(
        ical,
        [&](const Item& read) {
          Item item = read;
          item.id = ++position;
          visit(item);
        },
        shown_in);
  });
}

void CalendarStore::ListObjects(
    std::int64_t account_id,
    const std::function<void(const std::string& url, const std::string& ical)>& visit) {
  const Calendar& calendar = CalendarOf(account_id);
  try {
    SignedIn().List(calendar, visit);
  } catch (const CaldavError& error) {
    throw StoreError(error.what());
  }
}

const std::string& CalendarStore::CalendarUrl(std::int64_t account_id) const {
  return CalendarOf(account_id).url;
}

}  // namespace halvory::caldav

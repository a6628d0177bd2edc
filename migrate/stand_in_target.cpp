#include "migrate/stand_in_target.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conversion/steps.h"
#include "groupware/automation.h"
#include "halvory/caldav/calendar_identity.h"
#include "halvory/caldav/calendar_store.h"
#include "halvory/ical/icalendar.h"
#include "halvory/objects.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_choice.h"
#include "halvory/store_location.h"
#include "migrate/journal.h"

namespace migrate {
namespace {

using halvory::Account;

// Keeps the one item a posting makes, to see it as the store would, and keeps nothing.
class ProbeStore final : public halvory::ItemStore {
 public:
  halvory::Item item;
  bool made = false;

  Account SignIn(std::string_view user) override {
    return Account{1, std::string(user), halvory::AccountKind::kUser};
  }
  std::optional<Account> FindAccount(std::string_view) override { return std::nullopt; }
  bool HasGrantedProxy(std::int64_t, std::int64_t) override { return false; }
  std::int64_t AddItem(std::int64_t, std::string_view class_name) override {
    item = {};
    item.id = 1;
    item.class_name = std::string(class_name);
    made = true;
    return 1;
  }
  void SetText(std::int64_t, halvory::TextField field, std::string text) override {
    (field == halvory::TextField::kSubject ? item.subject : item.body) = std::move(text);
  }
  void SetDate(std::int64_t, halvory::DateField field, halvory::DateValue value) override {
    (field == halvory::DateField::kStart ? item.start
     : field == halvory::DateField::kEnd ? item.end
                                         : item.due) = std::move(value);
  }
  void SetOnCalendar(std::int64_t, bool on_calendar) override { item.on_calendar = on_calendar; }
  void DropItem(std::int64_t) noexcept override { made = false; }
  void WalkItems(std::int64_t, const std::function<void(const halvory::Item&)>&) override {}
  void Rest() override {}
  std::string HeldText() const override { return {}; }
  std::string Identity() override { return {}; }
};

// A record made into the item the server's own objects would keep for it: the same posting,
// call for call, into a store that keeps nothing.
class Probe {
 public:
  Probe() : store_(std::make_shared<ProbeStore>()) {
    state_.Session = groupware::Variant(halvory::NewSession(store_));
    groupware::CallMethod(state_.Session, "Login", {}, nullptr);
    groupware::GetValue(state_.Session, "RootAccount", &state_.RootAcct);
    groupware::GetValue(state_.RootAcct, "Calendar", &state_.CalendarFolder);
  }

  const halvory::Item* ItemOf(const conversion::fieldtyp& record) {
    store_->made = false;
    state_.CurRecord = record;
    try {
      conversion::PostToHV(state_);
    } catch (const std::exception&) {
      return nullptr;
    }
    return store_->made ? &store_->item : nullptr;
  }

 private:
  std::shared_ptr<ProbeStore> store_;
  conversion::ProgramState state_;
};

std::optional<Account> TargetAccount(halvory::ItemStore& store, const std::string& proxy) {
  return store.FindAccount(proxy.empty() ? halvory::SignedInUserName() : proxy);
}

// The SQLite store holds an item of the content once for each copy: identical records are told
// apart only by how many there are.
class StoreContents final : public TargetContents {
 public:
  StoreContents(const std::string& path, const std::string& proxy, bool read_only) {
    halvory::Store store(path, read_only ? halvory::Store::OpenMode::kReadOnly
                                         : halvory::Store::OpenMode::kExisting);
    const std::optional<Account> account = TargetAccount(store, proxy);
    if (!account) return;
    store.WalkItems(account->id, [this](const halvory::Item& item) {
      held_.push_back(KeyOf(halvory::caldav::ItemContent(item)).Counted());
    });
    std::sort(held_.begin(), held_.end());
  }

  std::string Name() const override { return "store"; }
  std::string HeldReason() const override { return "already in the store"; }
  bool NamesCopies() const override { return false; }
  std::uint64_t Size() const override { return held_.size(); }
  std::optional<std::string> ContentOf(const conversion::fieldtyp& record) override {
    const halvory::Item* item = probe_.ItemOf(record);
    if (!item) return std::nullopt;
    return halvory::caldav::ItemContent(*item);
  }
  Holding Find(const std::string& content, std::uint64_t ordinal) override {
    const auto key = KeyOf(content).Counted();
    const auto [from, to] = std::equal_range(held_.begin(), held_.end(), key);
    return static_cast<std::uint64_t>(to - from) >= ordinal ? Holding::kThere : Holding::kMissing;
  }

 private:
  Probe probe_;
  std::vector<KeyCounts::Key> held_;
};

// A CalDAV calendar holds the n-th copy of a content under a UID made of the calendar, the
// content and n: each copy is looked for by its own name. What stands there is compared by what
// the export's mapping reads back from it, as an object the calendar would hold for the record.
class CalendarContents final : public TargetContents {
 public:
  CalendarContents(const halvory::caldav::Settings& settings, const std::string& proxy)
      : store_(settings) {
    try {
      store_.SignIn(halvory::SignedInUserName());
      const std::optional<Account> account =
          proxy.empty() ? std::optional<Account>(Account{1, "", halvory::AccountKind::kUser})
                        : TargetAccount(store_, proxy);
      if (!account || !store_.HasGrantedProxy(account->id, 1)) return;
      url_ = store_.CalendarUrl(account->id);
      store_.ListObjects(account->id, [this](const std::string& url, const std::string& ical) {
        std::string name = url.substr(url.rfind('/') + 1);
        if (name.ends_with(".ics")) name.resize(name.size() - 4);
        held_.emplace(std::move(name), ReadBack(ical));
      });
    } catch (const halvory::StoreError& error) {
      throw std::runtime_error(error.what());
    }
  }

  std::string Name() const override { return "calendar"; }
  // As a put the server finds there is reported.
  std::string HeldReason() const override { return "already on the server"; }
  bool NamesCopies() const override { return true; }
  std::uint64_t Size() const override { return held_.size(); }
  // The item's content, then the key of what reading its object back gives.
  std::optional<std::string> ContentOf(const conversion::fieldtyp& record) override {
    const halvory::Item* item = probe_.ItemOf(record);
    if (!item) return std::nullopt;
    std::vector<std::string> warnings;
    return halvory::caldav::ItemContent(*item) + '\n' +
           ReadBack(halvory::ical::ItemICalendar(*item, 1, warnings));
  }
  Holding Find(const std::string& content, std::uint64_t ordinal) override {
    const std::size_t cut = content.rfind('\n');
    // A calendar of the earlier names holds its items under UIDs made from its URL as spelt.
    auto held = held_.end();
    for (const std::string& key : {halvory::caldav::CalendarPath(url_), url_}) {
      const std::string uid = halvory::caldav::ContentUid(key, content.substr(0, cut), ordinal);
      held = held_.find(uid.substr(0, uid.find('@')));
      if (held != held_.end()) break;
    }
    if (held == held_.end()) return Holding::kMissing;
    return held->second == content.substr(cut + 1) ? Holding::kThere : Holding::kChanged;
  }

 private:
  static std::string ReadBack(const std::string& ical) {
    std::string contents;
    halvory::ical::ReadICalendarItems(ical, [&contents](const halvory::Item& item) {
      contents += halvory::caldav::ItemContent(item);
    });
    return KeyOf(contents).Text();
  }

  halvory::caldav::CalendarStore store_;
  Probe probe_;
  std::string url_;
  std::unordered_map<std::string, std::string> held_;  // name -> what reads back from it
};

}  // namespace

TargetOpener StandInTargets() {
  return [](const std::string& proxy, bool read_only) -> std::unique_ptr<TargetContents> {
    try {
      const halvory::StoreChoice choice = halvory::ChooseStore();
      if (choice.server) return std::make_unique<CalendarContents>(*choice.server, proxy);
      return std::make_unique<StoreContents>(choice.sqlite_path, proxy, read_only);
    } catch (const halvory::StoreError& error) {
      throw std::runtime_error(error.what());
    }
  };
}

}  // namespace migrate

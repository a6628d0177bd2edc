#include "halvory/objects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "groupware/automation_error.h"
#include "groupware/named_object.h"
#include "halvory/date_text.h"
#include "halvory/item_store.h"
#include "halvory/store_choice.h"
#include "halvory/store_location.h"
#include "interchange/utf8.h"

namespace halvory {
namespace {

using groupware::MemberCall;
using groupware::MemberFailure;
using groupware::Variant;
namespace hr = groupware::hr;
using interchange::ToUtf16;
using interchange::ToUtf8;

[[noreturn]] void Refuse(std::u16string text, groupware::HResult code) {
  throw MemberFailure{std::move(text), code};
}

// Checks of the call form, one per kind of member, so every member refuses the same way. The
// texts are made only for a refusal: the calls that pass are every item's.
std::u16string Named(std::u16string_view name, std::u16string_view rest) {
  return std::u16string(name).append(rest);
}

void ExpectValue(const MemberCall& call, std::u16string_view name) {
  if (call.IsPut()) Refuse(Named(name, u" cannot be set"), hr::kMemberNotFound);
  if ((call.flags & groupware::kInvokePropertyGet) == 0) {
    Refuse(Named(name, u" is a value, not a method"), hr::kMemberNotFound);
  }
  if (!call.args.empty()) Refuse(Named(name, u" takes no arguments"), hr::kBadParamCount);
}

void ExpectMethod(const MemberCall& call, std::u16string_view name, std::size_t count,
                  std::u16string_view arguments) {
  if (call.IsPut()) Refuse(Named(name, u" cannot be set"), hr::kMemberNotFound);
  if ((call.flags & groupware::kInvokeMethod) == 0) {
    Refuse(Named(name, u" is a method, not a value"), hr::kMemberNotFound);
  }
  if (!call.named.empty()) Refuse(Named(name, u" takes no named arguments"), hr::kBadParamCount);
  if (call.args.size() != count) {
    Refuse(count == 0 ? Named(name, u" takes no arguments")
                      : Named(name, u" takes ").append(arguments),
           hr::kBadParamCount);
  }
}

void ExpectPut(const MemberCall& call, std::u16string_view name) {
  if (!call.IsPut()) Refuse(Named(name, u" can only be set"), hr::kMemberNotFound);
  if (call.args.size() != 1 || call.named.size() != 1 ||
      call.named[0] != groupware::kDispIdPropertyPut) {
    Refuse(Named(name, u" is set with exactly one value"), hr::kBadParamCount);
  }
}

// By value or by reference: the converter passes its texts by reference.
const std::u16string& TextAt(const MemberCall& call, std::size_t index, std::u16string_view what) {
  if (!call.args[index].IsString()) Refuse(Named(what, u" must be a text"), hr::kTypeMismatch);
  return call.args[index].String();
}

void Return(const MemberCall& call, groupware::ObjectRef object) {
  if (call.result) *call.result = Variant(std::move(object));
}

using Members = std::span<const groupware::NamedObject::SharedMember>;

// Members answer with the store's own words when it refuses, decoded as the UTF-8 it is. Each
// type's members are a table of its own, made once.
class ServerObject : public groupware::NamedObject {
 protected:
  ServerObject(std::shared_ptr<ItemStore> store, Members members)
      : NamedObject(members), store_(std::move(store)) {}

  template <class Action>
  static void Answering(const Action& action) {
    try {
      action();
    } catch (const StoreError& error) {
      Refuse(ToUtf16(error.what()), hr::kFail);
    }
  }

  std::shared_ptr<ItemStore> store_;
};

// An item is kept whole or not at all: a put it refuses, for whatever reason, drops it, and the
// refusal says how many items of the run the store holds, so that the user knows what converting
// the export again would double.
class Item final : public ServerObject {
 public:
  Item(std::shared_ptr<ItemStore> store, std::int64_t id)
      : ServerObject(std::move(store), MemberTable()), id_(id) {}

 private:
  static Members MemberTable() {
    static constexpr SharedMember kMembers[] = {
        {u"subject", &Call<Item, &Item::Subject>},
        {u"StartDate", &Call<Item, &Item::StartDate>},
        {u"EndDate", &Call<Item, &Item::EndDate>},
        {u"DueDate", &Call<Item, &Item::DueDate>},
        {u"BodyText", &Call<Item, &Item::BodyText>},
        {u"OnCalendar", &Call<Item, &Item::OnCalendar>},
    };
    return kMembers;
  }

  void Subject(MemberCall& call) { PutText(call, u"subject", TextField::kSubject); }
  void StartDate(MemberCall& call) { PutDate(call, u"StartDate", DateField::kStart); }
  void EndDate(MemberCall& call) { PutDate(call, u"EndDate", DateField::kEnd); }
  void DueDate(MemberCall& call) { PutDate(call, u"DueDate", DateField::kDue); }
  void BodyText(MemberCall& call) { PutText(call, u"BodyText", TextField::kBody); }
  void OnCalendar(MemberCall& call) {
    Put([&] {
      ExpectPut(call, u"OnCalendar");
      if (!call.args[0].IsBool()) Refuse(u"OnCalendar must be a boolean", hr::kTypeMismatch);
      store_->SetOnCalendar(id_, call.args[0].Bool());
    });
  }

  template <class Action>
  void Put(const Action& action) {
    Answering([&] {
      try {
        action();
      } catch (const MemberFailure& failure) {
        Refuse(Dropped(failure.description), failure.code);
      } catch (const StoreError& error) {
        Refuse(Dropped(ToUtf16(error.what())), hr::kFail);
      } catch (...) {
        store_->DropItem(id_);
        throw;
      }
    });
  }

  // The count is read after the rest, so that it is what the store holds; a rest that fails
  // says why, and what the store kept.
  std::u16string Dropped(const std::u16string& reason) {
    store_->DropItem(id_);
    std::string after;
    try {
      store_->Rest();
      after = store_->HeldText();
    } catch (const StoreError& error) {
      after = error.what();
    }
    return reason + u"; " + ToUtf16(after);
  }

  void PutText(MemberCall& call, std::u16string_view name, TextField field) {
    Put([&] {
      ExpectPut(call, name);
      store_->SetText(id_, field, ToUtf8(TextAt(call, 0, name)));
    });
  }

  void PutDate(MemberCall& call, std::u16string_view name, DateField field) {
    Put([&] {
      ExpectPut(call, name);
      const std::u16string& text = TextAt(call, 0, name);
      std::string utf8 = ToUtf8(text);
      std::optional<LocalDateTime> when = ParseDateText(utf8);
      if (!when) {
        // Named without its trailing blanks, which the layer trims from the end of a text and
        // which would otherwise stand before what follows; a blank text is named as empty.
        std::u16string shown = text.substr(0, text.find_last_not_of(u" \t") + 1);
        Refuse(
            shown.empty() ? u"Not a valid date: the text is empty" : u"Not a valid date: " + shown,
            hr::kInvalidArg);
      }
      std::string at = ToIso8601(*when);
      store_->SetDate(id_, field, DateValue{std::move(utf8), std::move(at)});
    });
  }

  std::int64_t id_;
};

class MessageCollection final : public ServerObject {
 public:
  MessageCollection(std::shared_ptr<ItemStore> store, std::int64_t account_id)
      : ServerObject(std::move(store), MemberTable()), account_id_(account_id) {}

 private:
  static Members MemberTable() {
    static constexpr SharedMember kMembers[] = {
        {u"Add", &Call<MessageCollection, &MessageCollection::Add>}};
    return kMembers;
  }

  // The number is how the real server is asked to place the item; the stand-in keeps every
  // item in the folder alike, so any number is accepted and none is kept.
  void Add(MemberCall& call) {
    Answering([&] {
      ExpectMethod(call, u"Add", 2, u"two arguments, a class name and a number");
      const std::u16string& class_name = TextAt(call, 0, u"The class name given to Add");
      if (!call.args[1].IsInt()) {
        Refuse(u"The second argument of Add must be a 32-bit integer", hr::kTypeMismatch);
      }
      if (class_name.empty()) Refuse(u"Add needs a class name", hr::kInvalidArg);
      std::int64_t id = store_->AddItem(account_id_, ToUtf8(class_name));
      Return(call, groupware::MakeObject<Item>(store_, id));
    });
  }

  std::int64_t account_id_;
};

class Folder final : public ServerObject {
 public:
  Folder(std::shared_ptr<ItemStore> store, std::int64_t account_id)
      : ServerObject(std::move(store), MemberTable()), account_id_(account_id) {}

 private:
  static Members MemberTable() {
    static constexpr SharedMember kMembers[] = {{u"Messages", &Call<Folder, &Folder::Messages>}};
    return kMembers;
  }

  void Messages(MemberCall& call) {
    Answering([&] {
      ExpectValue(call, u"Messages");
      Return(call, groupware::MakeObject<MessageCollection>(store_, account_id_));
    });
  }

  std::int64_t account_id_;
};

class AccountObject final : public ServerObject {
 public:
  AccountObject(std::shared_ptr<ItemStore> store, std::int64_t account_id)
      : ServerObject(std::move(store), MemberTable()), account_id_(account_id) {}

 private:
  static Members MemberTable() {
    static constexpr SharedMember kMembers[] = {
        {u"Calendar", &Call<AccountObject, &AccountObject::Calendar>}};
    return kMembers;
  }

  void Calendar(MemberCall& call) {
    Answering([&] {
      ExpectValue(call, u"Calendar");
      Return(call, groupware::MakeObject<Folder>(store_, account_id_));
    });
  }

  std::int64_t account_id_;
};

// Rests by bringing the store to rest, so a box counts only what is kept.
class Session final : public ServerObject,
                      public groupware::RestingObject,
                      public groupware::IdentifiedObject,
                      public groupware::MarkingObject,
                      public groupware::AnsweringObject {
 public:
  ~Session() override {
    if (store_) store_->EndSession();
  }

  void Rest() override {
    if (store_) Kept([&] { store_->Rest(); });
  }

  // The store's own identity: a session before Login has none.
  std::u16string Identity() override {
    if (!store_) return u"";
    try {
      return ToUtf16(store_->Identity());
    } catch (const StoreError&) {
      return u"";
    }
  }

  bool KeepsMarks() override { return marks_ != nullptr; }

  void CountFrom(std::u16string_view name, std::int64_t run) override {
    Kept([&] {
      if (marks_) marks_->CountFrom(ToUtf8(name), run);
    });
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> Marks(std::u16string_view name) override {
    std::vector<std::pair<std::int64_t, std::int64_t>> marks;
    Kept([&] {
      if (marks_) marks = marks_->MarksOf(ToUtf8(name));
    });
    return marks;
  }

  bool AnswersLater() override { return answers_ != nullptr; }
  std::int64_t LastItem() override { return answers_ ? answers_->LastItem() : 0; }

  void TakeAnswers(std::vector<ItemAnswer>* answers) override {
    answers->clear();
    if (!answers_) return;
    for (halvory::ItemAnswer& taken : answers_->TakeAnswers()) {
      answers->push_back({taken.item_id,
                          taken.kind == halvory::ItemAnswer::Kind::kAdded ? ItemOutcome::kAdded
                          : taken.kind == halvory::ItemAnswer::Kind::kAlreadyThere
                              ? ItemOutcome::kAlreadyThere
                              : ItemOutcome::kRefused,
                          ToUtf16(taken.reason)});
    }
  }

  explicit Session(std::shared_ptr<ItemStore> store = nullptr)
      : ServerObject(std::move(store), MemberTable()) {
    if (store_) Hold(store_);
  }

 private:
  static Members MemberTable() {
    static constexpr SharedMember kMembers[] = {
        {u"Login", &Call<Session, &Session::Login>},
        {u"RootAccount", &Call<Session, &Session::RootAccount>},
        {u"proxy", &Call<Session, &Session::Proxy>},
    };
    return kMembers;
  }

  void Login(MemberCall& call) {
    Answering([&] {
      ExpectMethod(call, u"Login", 0, u"");
      std::shared_ptr<ItemStore> store = store_ ? store_ : OpenChosenStore();
      user_ = store->SignIn(SignedInUserName());
      Hold(std::move(store));
    });
  }

  void RootAccount(MemberCall& call) {
    Answering([&] {
      ExpectValue(call, u"RootAccount");
      RequireLogin();
      Return(call, groupware::MakeObject<AccountObject>(store_, user_->id));
    });
  }

  void Proxy(MemberCall& call) {
    Answering([&] {
      ExpectMethod(call, u"proxy", 1, u"one argument, the name of a user or resource");
      const std::u16string& wide = TextAt(call, 0, u"The name given to proxy");
      RequireLogin();
      std::string name = ToUtf8(wide);
      std::optional<Account> account = store_->FindAccount(name);
      if (!account) Refuse(ToUtf16(NoAccountText(name)), hr::kInvalidArg);
      if (!store_->HasGrantedProxy(account->id, user_->id)) {
        Refuse(ToUtf16(NoProxyAccessText(name)), hr::kFail);
      }
      Return(call, groupware::MakeObject<AccountObject>(store_, account->id));
    });
  }

  // The store's failure raised as the component's, as a client reads it from a failed call.
  template <typename Action>
  void Kept(Action action) {
    if (!store_) throw groupware::ComponentError(hr::kFail, u"Not signed in: call Login first");
    try {
      action();
    } catch (const StoreError& error) {
      throw groupware::ComponentError(hr::kFail, ToUtf16(error.what()));
    }
  }

  void RequireLogin() const {
    if (!user_) Refuse(u"Not signed in: call Login first", hr::kFail);
  }

  // The store, and what it answers of the optional protocols, asked once.
  void Hold(std::shared_ptr<ItemStore> store) {
    store_ = std::move(store);
    marks_ = store_->Marks();
    answers_ = store_->Answers();
  }

  std::optional<Account> user_;
  StoreMarks* marks_ = nullptr;
  StoreAnswers* answers_ = nullptr;
};

}  // namespace

groupware::ObjectRef NewSession() { return groupware::MakeObject<Session>(); }

groupware::ObjectRef NewSession(std::shared_ptr<ItemStore> store) {
  return groupware::MakeObject<Session>(std::move(store));
}

}  // namespace halvory

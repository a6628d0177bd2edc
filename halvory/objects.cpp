#include "halvory/objects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// Checks of the call form, one per kind of member, so every member refuses the same way.
void ExpectValue(const MemberCall& call, const std::u16string& name) {
  if (call.IsPut()) Refuse(name + u" cannot be set", hr::kMemberNotFound);
  if ((call.flags & groupware::kInvokePropertyGet) == 0) {
    Refuse(name + u" is a value, not a method", hr::kMemberNotFound);
  }
  if (!call.args.empty()) Refuse(name + u" takes no arguments", hr::kBadParamCount);
}

void ExpectMethod(const MemberCall& call, const std::u16string& name, std::size_t count,
                  const std::u16string& arguments) {
  if (call.IsPut()) Refuse(name + u" cannot be set", hr::kMemberNotFound);
  if ((call.flags & groupware::kInvokeMethod) == 0) {
    Refuse(name + u" is a method, not a value", hr::kMemberNotFound);
  }
  if (!call.named.empty()) Refuse(name + u" takes no named arguments", hr::kBadParamCount);
  if (call.args.size() != count) {
    Refuse(name + (count == 0 ? u" takes no arguments" : u" takes " + arguments),
           hr::kBadParamCount);
  }
}

void ExpectPut(const MemberCall& call, const std::u16string& name) {
  if (!call.IsPut()) Refuse(name + u" can only be set", hr::kMemberNotFound);
  if (call.args.size() != 1 || call.named.size() != 1 ||
      call.named[0] != groupware::kDispIdPropertyPut) {
    Refuse(name + u" is set with exactly one value", hr::kBadParamCount);
  }
}

// By value or by reference: the converter passes its texts by reference.
const std::u16string& TextAt(const MemberCall& call, std::size_t index,
                             const std::u16string& what) {
  if (!call.args[index].IsString()) Refuse(what + u" must be a text", hr::kTypeMismatch);
  return call.args[index].String();
}

void Return(const MemberCall& call, groupware::ObjectRef object) {
  if (call.result) *call.result = Variant(std::move(object));
}

// Members answer with the store's own words when it refuses, decoded as the UTF-8 it is.
class ServerObject : public groupware::NamedObject {
 protected:
  explicit ServerObject(std::shared_ptr<ItemStore> store) : store_(std::move(store)) {}

  void Answer(std::u16string name, std::function<void(MemberCall&)> handler) {
    AddMember(std::move(name), [handler = std::move(handler)](MemberCall& call) {
      try {
        handler(call);
      } catch (const StoreError& error) {
        Refuse(ToUtf16(error.what()), hr::kFail);
      }
    });
  }

  std::shared_ptr<ItemStore> store_;
};

// An item is kept whole or not at all: a put it refuses, for whatever reason, drops it, and the
// refusal says how many items of the run the store holds, so that the user knows what converting
// the export again would double.
class Item final : public ServerObject {
 public:
  Item(std::shared_ptr<ItemStore> store, std::int64_t id)
      : ServerObject(std::move(store)), id_(id) {
    AnswerText(u"subject", TextField::kSubject);
    AnswerDate(u"StartDate", DateField::kStart);
    AnswerDate(u"EndDate", DateField::kEnd);
    AnswerDate(u"DueDate", DateField::kDue);
    AnswerText(u"BodyText", TextField::kBody);
    AnswerPut(u"OnCalendar", [this](MemberCall& call) {
      ExpectPut(call, u"OnCalendar");
      if (!call.args[0].IsBool()) Refuse(u"OnCalendar must be a boolean", hr::kTypeMismatch);
      store_->SetOnCalendar(id_, call.args[0].Bool());
    });
  }

 private:
  void AnswerPut(std::u16string name, std::function<void(MemberCall&)> handler) {
    Answer(std::move(name), [this, handler = std::move(handler)](MemberCall& call) {
      try {
        handler(call);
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

  std::u16string Dropped(const std::u16string& reason) {
    store_->DropItem(id_);
    return reason + u"; " + ToUtf16(store_->RestAfterRefusal());
  }

  void AnswerText(const std::u16string& name, TextField field) {
    AnswerPut(name, [this, name, field](MemberCall& call) {
      ExpectPut(call, name);
      store_->SetText(id_, field, ToUtf8(TextAt(call, 0, name)));
    });
  }

  void AnswerDate(const std::u16string& name, DateField field) {
    AnswerPut(name, [this, name, field](MemberCall& call) {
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
      : ServerObject(std::move(store)), account_id_(account_id) {
    // The number is how the real server is asked to place the item; the stand-in keeps every
    // item in the folder alike, so any number is accepted and none is kept.
    Answer(u"Add", [this](MemberCall& call) {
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

 private:
  std::int64_t account_id_;
};

class Folder final : public ServerObject {
 public:
  Folder(std::shared_ptr<ItemStore> store, std::int64_t account_id)
      : ServerObject(std::move(store)), account_id_(account_id) {
    Answer(u"Messages", [this](MemberCall& call) {
      ExpectValue(call, u"Messages");
      Return(call, groupware::MakeObject<MessageCollection>(store_, account_id_));
    });
  }

 private:
  std::int64_t account_id_;
};

class AccountObject final : public ServerObject {
 public:
  AccountObject(std::shared_ptr<ItemStore> store, std::int64_t account_id)
      : ServerObject(std::move(store)), account_id_(account_id) {
    Answer(u"Calendar", [this](MemberCall& call) {
      ExpectValue(call, u"Calendar");
      Return(call, groupware::MakeObject<Folder>(store_, account_id_));
    });
  }

 private:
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

  groupware::HResult Rest(groupware::ExcepInfo* excep) override {
    if (!store_) return hr::kOk;
    try {
      store_->Rest();
      return hr::kOk;
    } catch (const StoreError& error) {
      if (excep) *excep = groupware::ExcepInfo{ToUtf16(error.what()), hr::kFail};
      return hr::kException;
    }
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

  bool KeepsMarks() override { return store_ && store_->KeepsMarks(); }

  groupware::HResult CountFrom(std::u16string_view name, std::int64_t run,
                               groupware::ExcepInfo* excep) override {
    return Kept(excep, [&] { store_->CountFrom(ToUtf8(name), run); });
  }

  groupware::HResult Marks(std::u16string_view name,
                           std::vector<std::pair<std::int64_t, std::int64_t>>* marks,
                           groupware::ExcepInfo* excep) override {
    return Kept(excep, [&] { *marks = store_->Marks(ToUtf8(name)); });
  }

  bool AnswersLater() override { return store_ && store_->AnswersLater(); }
  std::int64_t LastItem() override { return store_ ? store_->LastItem() : 0; }

  void TakeAnswers(std::vector<ItemAnswer>* answers) override {
    answers->clear();
    if (!store_) return;
    for (halvory::ItemAnswer& taken : store_->TakeAnswers()) {
      answers->push_back({taken.item_id,
                          taken.kind == halvory::ItemAnswer::Kind::kAdded ? ItemOutcome::kAdded
                          : taken.kind == halvory::ItemAnswer::Kind::kAlreadyThere
                              ? ItemOutcome::kAlreadyThere
                              : ItemOutcome::kRefused,
                          ToUtf16(taken.reason)});
    }
  }

  explicit Session(std::shared_ptr<ItemStore> store = nullptr) : ServerObject(std::move(store)) {
    Answer(u"Login", [this](MemberCall& call) {
      ExpectMethod(call, u"Login", 0, u"");
      std::shared_ptr<ItemStore> store = store_ ? store_ : OpenChosenStore();
      user_ = store->SignIn(SignedInUserName());
      store_ = std::move(store);
    });
    Answer(u"RootAccount", [this](MemberCall& call) {
      ExpectValue(call, u"RootAccount");
      RequireLogin();
      Return(call, groupware::MakeObject<AccountObject>(store_, user_->id));
    });
    Answer(u"proxy", [this](MemberCall& call) {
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

 private:
  template <typename Action>
  groupware::HResult Kept(groupware::ExcepInfo* excep, Action action) {
    if (!store_) {
      if (excep) *excep = groupware::ExcepInfo{u"Not signed in: call Login first", hr::kFail};
      return hr::kException;
    }
    try {
      action();
      return hr::kOk;
    } catch (const StoreError& error) {
      if (excep) *excep = groupware::ExcepInfo{ToUtf16(error.what()), hr::kFail};
      return hr::kException;
    }
  }

  void RequireLogin() const {
    if (!user_) Refuse(u"Not signed in: call Login first", hr::kFail);
  }

  std::optional<Account> user_;
};

}  // namespace

groupware::ObjectRef NewSession() { return groupware::MakeObject<Session>(); }

groupware::ObjectRef NewSession(std::shared_ptr<ItemStore> store) {
  return groupware::MakeObject<Session>(std::move(store));
}

}  // namespace halvory

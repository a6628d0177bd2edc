#include "groupware/automation.h"

#include <map>
#include <vector>

#include "groupware/code_page.h"
#include "groupware/system_backend.h"

namespace groupware {

class CallArguments {
 public:
  explicit CallArguments(std::initializer_list<Arg> args) {
    wide_.reserve(args.size());
    for (const Arg& arg : args) {
      if (const auto* text = std::get_if<std::string_view>(&arg.value_)) {
        variants_.emplace_back(ToWide(*text));
      } else if (auto* const* ref = std::get_if<std::string*>(&arg.value_)) {
        wide_.push_back({arg.consumed_ ? nullptr : *ref, ToWide(**ref)});
        if (arg.consumed_) std::string().swap(**ref);
        variants_.push_back(Variant());
      } else if (const auto* number = std::get_if<std::int32_t>(&arg.value_)) {
        variants_.emplace_back(*number);
      } else {
        variants_.emplace_back(std::get<bool>(arg.value_));
      }
    }
    // Point the by-reference slots at their wide copies once the copies no longer move.
    std::size_t next_ref = 0;
    for (std::size_t i = 0; i < variants_.size(); ++i) {
      if (std::holds_alternative<std::string*>(std::data(args)[i].value_)) {
        variants_[i] = Variant::ByRef(&wide_[next_ref++].text);
      }
    }
  }

  std::span<Variant> Values() { return variants_; }

  void CopyBack() {
    for (ByRefText& ref : wide_) {
      if (ref.target) *ref.target = FromWide(ref.text);
    }
  }

 private:
  struct ByRefText {
    std::string* target;  // null for a consumed text
    std::u16string text;
  };
  std::vector<Variant> variants_;
  std::vector<ByRefText> wide_;
};

namespace {

// Starts on this thread; each one started the system's library, which is stopped as often.
thread_local int initialized = 0;

std::map<std::string, ClassFactory, std::less<>>& Registry() {
  static std::map<std::string, ClassFactory, std::less<>> registry;
  return registry;
}

// The component's failure as it described it, or the status alone where it did not.
[[noreturn]] void RaiseComponentError(HResult status, const ExcepInfo& excep) {
  throw ComponentError(excep.code != hr::kOk ? excep.code : status, excep.description);
}

// The seam of the in-process server behind target, beside its automation interface; nullptr for
// a value that is no object and for a server that does not offer it.
template <class Seam>
Seam* SeamOf(const Variant& target) {
  return target.IsObject() ? dynamic_cast<Seam*>(target.Object()) : nullptr;
}

MarkingObject* Marking(const Variant& target) {
  auto* marking = SeamOf<MarkingObject>(target);
  return marking && marking->KeepsMarks() ? marking : nullptr;
}

AnsweringObject* Answering(const Variant& target) {
  auto* answering = SeamOf<AnsweringObject>(target);
  return answering && answering->AnswersLater() ? answering : nullptr;
}

void Invoke(const Variant& target, std::string_view name, unsigned flags, CallArguments& args,
            std::span<const DispId> named, Variant* result) {
  if (!target.IsObject()) throw NotAnObjectError();
  // Keep the object alive even when the result variable is the one that holds it.
  ObjectRef object = ObjectRef::Share(target.Object());
  DispId id = 0;
  if (object.get()->GetIdOfName(ToWide(name), &id) != hr::kOk) throw UnknownMemberError(name);
  if (result) result->Clear();
  ExcepInfo excep;
  HResult status = object.get()->Invoke(id, flags, args.Values(), named, result, &excep);
  if (status != hr::kOk) {
    if (result) result->Clear();
    if (status == hr::kException) RaiseComponentError(status, excep);
    throw ComponentError(status, u"");
  }
  args.CopyBack();
}

}  // namespace

bool Initialize() {
  // A failed start is not counted, so no stop follows it.
  if (!system::StartLibrary()) return false;
  ++initialized;
  return true;
}

void Uninitialize() {
  if (initialized == 0) return;
  --initialized;
  system::StopLibrary();
}

void RegisterAutomationClass(std::string class_id, ClassFactory factory) {
  Registry().insert_or_assign(std::move(class_id), std::move(factory));
}

void UnregisterAutomationClass(std::string_view class_id) {
  auto& registry = Registry();
  if (auto it = registry.find(class_id); it != registry.end()) registry.erase(it);
}

Variant CreateObject(std::string_view class_id) {
  // A failed start changes nothing else: where the thread's owner started the library in
  // another mode, objects are made as usual.
  if (initialized == 0 && !system::LibraryStartedElsewhere()) {
    throw ComponentError(hr::kNotInitialized, u"");
  }
  auto& registry = Registry();
  ObjectRef object;
  // The in-process classes first (the stand-in server, the test fakes), then the system's.
  if (auto it = registry.find(class_id); it != registry.end()) {
    object = it->second();
  } else if (HResult status = system::CreateObject(class_id, &object); status != hr::kOk) {
    throw ComponentError(status, u"");
  }
  if (!object) throw ComponentError(hr::kFail, u"");
  return Variant(std::move(object));
}

void CallMethod(const Variant& target, std::string_view name, std::initializer_list<Arg> args,
                Variant* result) {
  CallArguments values(args);
  Invoke(target, name, kInvokeMethod, values, {}, result);
}

void GetValue(const Variant& target, std::string_view name, Variant* result) {
  CallArguments values({});
  Invoke(target, name, kInvokeMethod | kInvokePropertyGet, values, {}, result);
}

void PutProperty(const Variant& target, std::string_view name, Arg value) {
  CallArguments values({value});
  static constexpr DispId kNamed[] = {kDispIdPropertyPut};
  Invoke(target, name, kInvokePropertyPut, values, kNamed, nullptr);
}

void BringToRest(const Variant& target) {
  auto* resting = SeamOf<RestingObject>(target);
  if (!resting) return;
  ObjectRef keep = ObjectRef::Share(target.Object());
  ExcepInfo excep;
  if (HResult status = resting->Rest(&excep); status != hr::kOk) RaiseComponentError(status, excep);
}

std::string ServerIdentity(const Variant& target) {
  auto* identified = SeamOf<IdentifiedObject>(target);
  if (!identified) return "";
  ObjectRef keep = ObjectRef::Share(target.Object());
  return FromWide(identified->Identity());
}

std::string ClassIdentity(std::string_view class_id) {
  // The in-process classes come first when objects are made: one of them stands for the name.
  if (Registry().contains(class_id)) return "";
  return FromWide(system::ClassIdentity(class_id));
}

std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> ServerMarks(
    const Variant& target, std::string_view name) {
  MarkingObject* marking = Marking(target);
  if (!marking) return std::nullopt;
  ObjectRef keep = ObjectRef::Share(target.Object());
  std::vector<std::pair<std::int64_t, std::int64_t>> marks;
  ExcepInfo excep;
  if (HResult status = marking->Marks(ToWide(name), &marks, &excep); status != hr::kOk) {
    RaiseComponentError(status, excep);
  }
  return marks;
}

bool CountServerPostings(const Variant& target, std::string_view name, std::int64_t run) {
  MarkingObject* marking = Marking(target);
  if (!marking) return false;
  ObjectRef keep = ObjectRef::Share(target.Object());
  ExcepInfo excep;
  if (HResult status = marking->CountFrom(ToWide(name), run, &excep); status != hr::kOk) {
    RaiseComponentError(status, excep);
  }
  return true;
}

bool ServerAnswersLater(const Variant& target) { return Answering(target) != nullptr; }

std::int64_t LastItem(const Variant& target) {
  AnsweringObject* answering = Answering(target);
  return answering ? answering->LastItem() : 0;
}

std::vector<AnsweringObject::ItemAnswer> TakeItemAnswers(const Variant& target) {
  std::vector<AnsweringObject::ItemAnswer> answers;
  if (AnsweringObject* answering = Answering(target)) answering->TakeAnswers(&answers);
  return answers;
}

}  // namespace groupware

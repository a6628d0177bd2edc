#include "groupware/automation.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "groupware/code_page.h"
#include "groupware/system_backend.h"

namespace groupware {

// The wide values of one call, in place: a call makes no allocation of its own beyond the wide
// copies of its texts (a posting makes several calls per item, with one or two arguments).
class CallArguments {
 public:
  explicit CallArguments(std::initializer_list<Arg> args) : count_(args.size()) {
    if (count_ > kInline) {
      heap_variants_.resize(count_);
      heap_refs_.resize(count_);
    }
    Variant* variants = count_ > kInline ? heap_variants_.data() : inline_variants_;
    ByRefText* refs = count_ > kInline ? heap_refs_.data() : inline_refs_;
    Variant* slot = variants;
    for (const Arg& arg : args) {
      if (const auto* text = std::get_if<std::string_view>(&arg.value_)) {
        *slot = Variant(ToWide(*text));
      } else if (auto* const* ref = std::get_if<std::string*>(&arg.value_)) {
        // The slots stay where they are made, so a by-reference variant can point at its copy.
        ByRefText& wide = refs[refs_++];
        wide = {arg.consumed_ ? nullptr : *ref, ToWide(**ref)};
        if (arg.consumed_) std::string().swap(**ref);
        *slot = Variant::ByRef(&wide.text);
      } else if (const auto* number = std::get_if<std::int32_t>(&arg.value_)) {
        *slot = Variant(*number);
      } else {
        *slot = Variant(std::get<bool>(arg.value_));
      }
      ++slot;
    }
    values_ = {variants, count_};
    ref_values_ = {refs, refs_};
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;

  std::span<Variant> Values() { return values_; }

  void CopyBack() {
    for (ByRefText& ref : ref_values_) {
      if (ref.target) *ref.target = FromWide(ref.text);
    }
  }

 private:
  static constexpr std::size_t kInline = 4;
  struct ByRefText {
    std::string* target = nullptr;  // null for a consumed text
    std::u16string text;
  };
  std::size_t count_;
  std::size_t refs_ = 0;
  Variant inline_variants_[kInline];
  ByRefText inline_refs_[kInline];
  std::vector<Variant> heap_variants_;
  std::vector<ByRefText> heap_refs_;
  std::span<Variant> values_;
  std::span<ByRefText> ref_values_;
};

namespace {

// Starts on this thread; each one started the system's library, which is stopped as often.
thread_local int initialized = 0;

std::map<std::string, ClassFactory, std::less<>>& Registry() {
  static std::map<std::string, ClassFactory, std::less<>> registry;
  return registry;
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

// Member names are ASCII identifiers, which every code page spells alike: widened on the stack,
// with no converter and no allocation; any other name goes through the code page.
HResult LookUp(DispatchObject& object, std::string_view name, DispId* id) {
  char16_t wide[64];
  if (name.size() <= std::size(wide) &&
      std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::copy(name.begin(), name.end(), wide);
    return object.GetIdOfName(std::u16string_view(wide, name.size()), id);
  }
  return object.GetIdOfName(ToWide(name), id);
}

void Invoke(const Variant& target, std::string_view name, unsigned flags, CallArguments& args,
            std::span<const DispId> named, Variant* result) {
  if (!target.IsObject()) throw NotAnObjectError();
  // Keep the object alive even when the result variable is the one that holds it.
  ObjectRef object = ObjectRef::Share(target.Object());
  DispId id = 0;
  if (LookUp(*object.get(), name, &id) != hr::kOk) throw UnknownMemberError(name);
  if (result) result->Clear();
  ExcepInfo excep;
  HResult status = object.get()->Invoke(id, flags, args.Values(), named, result, &excep);
  if (status != hr::kOk) {
    if (result) result->Clear();
    // The wire's failure raised: the component's as it described it, or the status alone where
    // it did not.
    if (status == hr::kException) {
      throw ComponentError(excep.code != hr::kOk ? excep.code : status, excep.description);
    }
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
  resting->Rest();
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
  return marking->Marks(ToWide(name));
}

bool CountServerPostings(const Variant& target, std::string_view name, std::int64_t run) {
  MarkingObject* marking = Marking(target);
  if (!marking) return false;
  ObjectRef keep = ObjectRef::Share(target.Object());
  marking->CountFrom(ToWide(name), run);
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

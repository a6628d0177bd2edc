/*
 * Implements NamedObject's dispatch. A name maps to an id by its position, shared table first and
 * then the object's own members. Invoke maps that id back to the entry and runs its handler. A
 * thrown MemberFailure or std::exception becomes kException with the description filled. The
 * object starts with one reference and deletes itself when the last one is released.
 */
#include "groupware/named_object.h"

#include <exception>

#include "groupware/code_page.h"

namespace groupware {

void NamedObject::AddRef() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }

void NamedObject::Release() noexcept {
  // fetch_sub returns the count before the decrement, so 1 means this call released the last
  // reference; acq_rel orders the other holders' writes before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Ids count from 1: the shared members first, then the object's own.
HResult NamedObject::GetIdOfName(std::u16string_view name, DispId* id) {
  // When a name appears twice, the first match wins and shared members win over own ones.
  for (std::size_t i = 0; i < shared_.size(); ++i) {
    if (shared_[i].name == name) {
      *id = static_cast<DispId>(i + 1);
      return hr::kOk;
    }
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == name) {
      *id = static_cast<DispId>(shared_.size() + i + 1);
      return hr::kOk;
    }
  }
  return hr::kUnknownName;
}

HResult NamedObject::Invoke(DispId id, unsigned flags, std::span<Variant> args,
                            std::span<const DispId> named, Variant* result, ExcepInfo* excep) {
  // Zero and negative ids, such as kDispIdPropertyPut, fall outside the range.
  if (id < 1 || static_cast<std::size_t>(id) > shared_.size() + members_.size()) {
    return hr::kMemberNotFound;
  }
  const auto index = static_cast<std::size_t>(id - 1);
  MemberCall call{flags, args, named, result};
  try {
    if (index < shared_.size()) {
      shared_[index].handler(*this, call);
    } else {
      members_[index - shared_.size()].handler(call);
    }
  } catch (const MemberFailure& failure) {
    // Clear the result so that nothing a handler set before failing reaches the caller.
    if (result) result->Clear();
    if (excep) *excep = ExcepInfo{failure.description, failure.code};
    return hr::kException;
  } catch (const std::exception& error) {
    if (result) result->Clear();
    // what() is narrow text, read in the system code page by ToWide.
    if (excep) *excep = ExcepInfo{ToWide(error.what()), hr::kFail};
    return hr::kException;
  }
  return hr::kOk;
}

void NamedObject::AddMember(std::u16string name, Handler handler) {
  members_.push_back({std::move(name), std::move(handler)});
}

const std::u16string& NamedObject::TextArg(const MemberCall& call, std::size_t index) {
  if (index >= call.args.size() || !call.args[index].IsString()) {
    throw MemberFailure{u"A text argument is required", hr::kTypeMismatch};
  }
  return call.args[index].String();
}

}  // namespace groupware

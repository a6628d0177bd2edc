// A base for in-process automation objects that answer a fixed set of member names: reference
// counting, exact-name lookup, and turning a member's failure into the component's exception.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "groupware/dispatch.h"
#include "groupware/variant.h"

namespace groupware {

// What a member handler sees of one invoke.
struct MemberCall {
  unsigned flags;
  std::span<Variant> args;
  std::span<const DispId> named;
  Variant* result;  // may be null

  [[nodiscard]] bool IsPut() const { return (flags & kInvokePropertyPut) != 0; }
};

// Thrown by a handler: becomes the exception the component reports, with this description.
struct MemberFailure {
  std::u16string description;
  HResult code = hr::kFail;
};

class NamedObject : public DispatchObject {
 public:
  void AddRef() noexcept override;
  void Release() noexcept override;
  HResult GetIdOfName(std::u16string_view name, DispId* id) override;
  HResult Invoke(DispId id, unsigned flags, std::span<Variant> args, std::span<const DispId> named,
                 Variant* result, ExcepInfo* excep) override;

  // A member that every object of a type answers alike: a table of these is made once for the
  // type, so an object made per item (and there is one per item) builds no members of its own.
  using SharedHandler = void (*)(NamedObject& self, MemberCall& call);
  struct SharedMember {
    std::u16string_view name;
    SharedHandler handler;
  };
  // The handler of SharedMember for member function M of T.
  template <class T, void (T::*M)(MemberCall&)>
  static void Call(NamedObject& self, MemberCall& call) {
    (static_cast<T&>(self).*M)(call);
  }

 protected:
  NamedObject() = default;
  // shared must outlive the object (a table of static storage); its members come first.
  explicit NamedObject(std::span<const SharedMember> shared) : shared_(shared) {}
  virtual ~NamedObject() = default;

  using Handler = std::function<void(MemberCall&)>;
  void AddMember(std::u16string name, Handler handler);

  // The wide string of argument index, or a failure naming the member when it is not one.
  static const std::u16string& TextArg(const MemberCall& call, std::size_t index);

 private:
  struct Member {
    std::u16string name;
    Handler handler;
  };
  std::span<const SharedMember> shared_;
  std::vector<Member> members_;
  std::atomic<long> references_{1};
};

// The one reference a new object starts with, adopted.
template <class T, class... Args>
ObjectRef MakeObject(Args&&... args) {
  return ObjectRef::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace groupware

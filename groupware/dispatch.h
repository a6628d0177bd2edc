// The late-bound object interface that every automation object answers: reference counting,
// name to dispatch identifier, invoke. In-process objects (the stand-in server, the test fake)
// implement it directly; a COM backend wraps IDispatch behind the same interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace groupware {

class Variant;

using HResult = std::int32_t;
using DispId = std::int32_t;

// The status codes the layer produces or recognises, with their COM values.
namespace hr {
inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006);
inline constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003);
inline constexpr HResult kException = static_cast<HResult>(0x80020009);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005);
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000E);
inline constexpr HResult kInvalidClassString = static_cast<HResult>(0x800401F3);
inline constexpr HResult kNotInitialized = static_cast<HResult>(0x800401F0);
}  // namespace hr

inline constexpr DispId kDispIdPropertyPut = -3;

enum InvokeFlags : unsigned {
  kInvokeMethod = 1,
  kInvokePropertyGet = 2,
  kInvokePropertyPut = 4,
};

// What a component reports about a failed invoke (kException): its own description and code.
// With the status an invoke returns, this is the automation interface's own form of a failure,
// which COM speaks too; the C++ side of the layer raises AutomationError instead
// (automation_error.h), and the seams below, which are no automation calls, raise it as well.
struct ExcepInfo {
  std::u16string description;
  HResult code = hr::kOk;
};

class DispatchObject {
 public:
  virtual void AddRef() noexcept = 0;
  virtual void Release() noexcept = 0;

  // kOk and *id set, or kUnknownName when the object has no member of that name.
  virtual HResult GetIdOfName(std::u16string_view name, DispId* id) = 0;

  // args are in call order (first argument first); named holds the dispatch identifiers of
  // named arguments, which are the first entries of args. result may be null when the caller
  // wants none; it arrives empty. On kException the component fills *excep.
  virtual HResult Invoke(DispId id, unsigned flags, std::span<Variant> args,
                         std::span<const DispId> named, Variant* result, ExcepInfo* excep) = 0;

 protected:
  ~DispatchObject() = default;
};

// What an in-process server may answer beside its members: keep everything it was told so far
// (commit what it holds back), or say why it cannot. Not an automation call: a server that does
// not implement it (a COM object, the test fake) keeps each call's effect when the call returns.
class RestingObject {
 public:
  // Returns once everything is kept; otherwise raises the component's AutomationError.
  virtual void Rest() = 0;

 protected:
  ~RestingObject() = default;
};

// What a server says of itself, beside its members and not through them: one text for every
// session of the same server (however it was reached), another for another server.
class IdentifiedObject {
 public:
  // Empty when the server cannot tell.
  virtual std::u16string Identity() = 0;

 protected:
  ~IdentifiedObject() = default;
};

// Counts an in-process server keeps for a client beside its items, in the same commit as them:
// after any failure or kill the count says exactly how many of the client's items are kept.
// Not an automation call; a server that does not implement it keeps no counts.
class MarkingObject {
 public:
  // Whether this server keeps counts at all; one may keep them in some stores and not others.
  virtual bool KeepsMarks() = 0;
  // From now on the session counts each item it keeps under name for the client's run, from
  // zero, the count committed with the items it counts: one call a run, none per item.
  // Both raise the component's AutomationError when they fail.
  virtual void CountFrom(std::u16string_view name, std::int64_t run) = 0;
  // The kept counts under name, by run, lowest run first.
  virtual std::vector<std::pair<std::int64_t, std::int64_t>> Marks(std::u16string_view name) = 0;

 protected:
  ~MarkingObject() = default;
};

// What an in-process server that answers an item only after the call that finished it (a put
// still in flight) says of each, once it knows. Not an automation call; a server that does not
// implement it, or answers no item later, has answered each item when that call returned: a
// refusal raised, otherwise kept.
class AnsweringObject {
 public:
  enum class ItemOutcome { kAdded, kAlreadyThere, kRefused };
  struct ItemAnswer {
    std::int64_t item = 0;  // as LastItem named it
    ItemOutcome outcome = ItemOutcome::kAdded;
    std::u16string reason;  // a refusal's
  };

  [[nodiscard]] virtual bool AnswersLater() = 0;
  // The item the session's last Add made: 0 before any.
  [[nodiscard]] virtual std::int64_t LastItem() = 0;
  // The answers that came since the last call, in the order they came. The first call starts
  // keeping them, so a client that never asks costs no memory.
  virtual void TakeAnswers(std::vector<ItemAnswer>* answers) = 0;

 protected:
  ~AnsweringObject() = default;
};

}  // namespace groupware

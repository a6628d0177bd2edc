// The late-bound automation client: the library's life on the calling thread, creating objects
// by class identifier, and the call forms the converter uses. Names are passed as spelled.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "groupware/automation_error.h"
#include "groupware/dispatch.h"
#include "groupware/variant.h"

namespace groupware {

// Starts the library for the calling thread; false when it could not be started.
[[nodiscard]] bool Initialize();
void Uninitialize();

// The in-process backend's class registry: a factory returns a new object with one reference.
using ClassFactory = std::function<ObjectRef()>;
void RegisterAutomationClass(std::string class_id, ClassFactory factory);
void UnregisterAutomationClass(std::string_view class_id);

// The object registered under class_id; an unknown identifier raises "Invalid class string".
[[nodiscard]] Variant CreateObject(std::string_view class_id);

// One argument of a call: 8-bit text (sent as a wide string), 8-bit text by reference (copied
// back after a successful call), a 32-bit integer or a boolean.
class Arg {
 public:
  static Arg Text(std::string_view text) { return Arg(text); }
  static Arg TextRef(std::string& text) { return Arg(&text); }
  // 8-bit text by reference that the caller has no more use for: the callee sees exactly what
  // TextRef sends, but the text is left empty, its memory given back as soon as the wide copy
  // is made, and what the callee leaves in the reference is dropped rather than copied back.
  // A long text is then held once in 8 bits or in wide characters, not both, during the call.
  static Arg TextRefConsumed(std::string& text) {
    Arg arg(&text);
    arg.consumed_ = true;
    return arg;
  }
  Arg(std::int32_t number) : value_(number) {}
  Arg(bool flag) : value_(flag) {}

 private:
  friend class CallArguments;
  explicit Arg(std::string_view text) : value_(text) {}
  explicit Arg(std::string* text) : value_(text) {}
  std::variant<std::string_view, std::string*, std::int32_t, bool> value_;
  bool consumed_ = false;
};

// Each call checks that target holds an object, resolves the name, clears *result (releasing
// what it held), then invokes; a failed invoke leaves *result empty.

// Invoked as a method; result may be null.
void CallMethod(const Variant& target, std::string_view name, std::initializer_list<Arg> args,
                Variant* result);

// A call without arguments, invoked as method-or-property-get.
void GetValue(const Variant& target, std::string_view name, Variant* result);

// A property put: the value is the single, named argument.
void PutProperty(const Variant& target, std::string_view name, Arg value);

// Brings the server behind target to rest: everything it was told so far is kept when this
// returns, or the reason it is not is raised as the component's error. Makes no automation
// call; a no-op for an object that is not a RestingObject, and for a variant with no object.
void BringToRest(const Variant& target);

// What the server behind target says of itself (IdentifiedObject); empty when it says nothing.
// Makes no automation call.
[[nodiscard]] std::string ServerIdentity(const Variant& target);
// What an object made from class_id would say of itself, found without making one: a class
// of the system's (COM) is known by its registration; an in-process class, whose objects say it
// themselves, and an unknown one give an empty text.
[[nodiscard]] std::string ClassIdentity(std::string_view class_id);

// The counts the server behind target keeps under name (MarkingObject), by run; nullopt for a
// server that keeps none. A failure is raised as the component's error. No automation call.
[[nodiscard]] std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> ServerMarks(
    const Variant& target, std::string_view name);
// Has the server count, under name for run, each item of target's session that it keeps from
// now on (MarkingObject::CountFrom); false, and a no-op, for a server that keeps no counts. A
// failure is raised as the component's error. No automation call.
bool CountServerPostings(const Variant& target, std::string_view name, std::int64_t run);

// Whether the server behind target answers items after the call that finished them
// (AnsweringObject); the item its session's last Add made, and the answers since the last call.
// No automation call.
[[nodiscard]] bool ServerAnswersLater(const Variant& target);
[[nodiscard]] std::int64_t LastItem(const Variant& target);
[[nodiscard]] std::vector<AnsweringObject::ItemAnswer> TakeItemAnswers(const Variant& target);

}  // namespace groupware

// The automation variant: empty, wide string, 32-bit integer, boolean, object reference, or a
// reference to a caller's wide string (a by-reference argument).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "groupware/dispatch.h"

namespace groupware {

// Holds one reference to an automation object and gives it back whenever it is overwritten,
// cleared or destroyed.
class ObjectRef {
 public:
  ObjectRef() = default;
  // Takes over a reference the caller already owns (as a factory returns it).
  static ObjectRef Adopt(DispatchObject* object) noexcept;
  // Adds a reference of its own.
  static ObjectRef Share(DispatchObject* object) noexcept;

  ObjectRef(const ObjectRef& other) noexcept;
  ObjectRef(ObjectRef&& other) noexcept;
  ObjectRef& operator=(const ObjectRef& other) noexcept;
  ObjectRef& operator=(ObjectRef&& other) noexcept;
  ~ObjectRef();

  void Reset() noexcept;
  [[nodiscard]] DispatchObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit ObjectRef(DispatchObject* object) noexcept : object_(object) {}
  DispatchObject* object_ = nullptr;
};

class Variant {
 public:
  Variant() = default;
  explicit Variant(std::u16string text) : value_(std::move(text)) {}
  explicit Variant(std::int32_t number) : value_(number) {}
  explicit Variant(bool flag) : value_(flag) {}
  explicit Variant(ObjectRef object) : value_(std::move(object)) {}
  // A by-reference string: the callee may read and replace the caller's text.
  static Variant ByRef(std::u16string* text) {
    Variant v;
    v.value_ = text;
    return v;
  }

  [[nodiscard]] bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  [[nodiscard]] bool IsString() const {
    return std::holds_alternative<std::u16string>(value_) ||
           std::holds_alternative<std::u16string*>(value_);
  }
  [[nodiscard]] bool IsInt() const { return std::holds_alternative<std::int32_t>(value_); }
  [[nodiscard]] bool IsBool() const { return std::holds_alternative<bool>(value_); }
  [[nodiscard]] bool IsObject() const;
  [[nodiscard]] bool IsByRef() const { return std::holds_alternative<std::u16string*>(value_); }

  // Accessors for a value of the matching type; the caller checks the type first.
  [[nodiscard]] const std::u16string& String() const;
  [[nodiscard]] std::int32_t Int() const { return std::get<std::int32_t>(value_); }
  [[nodiscard]] bool Bool() const { return std::get<bool>(value_); }
  [[nodiscard]] DispatchObject* Object() const;
  // The caller's string behind a by-reference argument.
  [[nodiscard]] std::u16string* StringRef() const { return std::get<std::u16string*>(value_); }

  // Empties the variant, releasing an object it held.
  void Clear() { value_ = std::monostate{}; }

 private:
  std::variant<std::monostate, std::u16string, std::int32_t, bool, ObjectRef, std::u16string*>
      value_;
};

}  // namespace groupware

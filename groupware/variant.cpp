/*
 * ObjectRef holds one counted reference to a DispatchObject: Adopt takes over the reference it is
 * given, Share adds one, copies add one, and destruction or Reset releases it. Variant's accessors
 * read the held alternative, and a by-reference string is read through its pointer.
 */
#include "groupware/variant.h"

namespace groupware {

ObjectRef ObjectRef::Adopt(DispatchObject* object) noexcept { return ObjectRef(object); }

ObjectRef ObjectRef::Share(DispatchObject* object) noexcept {
  if (object) object->AddRef();
  return ObjectRef(object);
}

ObjectRef::ObjectRef(const ObjectRef& other) noexcept : object_(other.object_) {
  if (object_) object_->AddRef();
}

ObjectRef::ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

ObjectRef& ObjectRef::operator=(const ObjectRef& other) noexcept {
  // A temporary copy is built first, which adds the new reference, and then moved in, which
  // releases the old one.
  if (this != &other) *this = ObjectRef(other);
  return *this;
}

ObjectRef& ObjectRef::operator=(ObjectRef&& other) noexcept {
  if (this != &other) {
    // Take the new reference before giving up the old, so releasing cannot see a half state.
    DispatchObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    if (old) old->Release();
  }
  return *this;
}

ObjectRef::~ObjectRef() { Reset(); }

void ObjectRef::Reset() noexcept {
  if (DispatchObject* old = std::exchange(object_, nullptr)) old->Release();
}

bool Variant::IsObject() const {
  const auto* ref = std::get_if<ObjectRef>(&value_);
  // An ObjectRef that holds null does not count as an object.
  return ref != nullptr && static_cast<bool>(*ref);
}

const std::u16string& Variant::String() const {
  if (const auto* ref = std::get_if<std::u16string*>(&value_)) return **ref;
  // std::get throws bad_variant_access when neither string form is held.
  return std::get<std::u16string>(value_);
}

DispatchObject* Variant::Object() const {
  const auto* ref = std::get_if<ObjectRef>(&value_);
  return ref ? ref->get() : nullptr;
}

}  // namespace groupware

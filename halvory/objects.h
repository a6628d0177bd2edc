// The server's object model, behind the session that the class registry hands out.
#pragma once

#include <memory>

#include "groupware/variant.h"

namespace halvory {

// A session that has not signed in; its Login opens the store.
[[nodiscard]] groupware::ObjectRef NewSession();
class ItemStore;
// A session whose Login signs in to store rather than the chosen one.
[[nodiscard]] groupware::ObjectRef NewSession(std::shared_ptr<ItemStore> store);

}  // namespace halvory

// The server's object model, behind the session that the class registry hands out.
#pragma once

#include "groupware/variant.h"

namespace halvory {

// A session that has not signed in; its Login opens the store.
[[nodiscard]] groupware::ObjectRef NewSession();

}  // namespace halvory

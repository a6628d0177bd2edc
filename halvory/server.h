// The stand-in Halvory automation server: a session object created by class identifier through
// the automation layer's class registry, and the account, folder, message collection and item
// objects reached from it. What it is told is kept in the store (store_location.h says where).
#pragma once

#include <string_view>

namespace halvory {

inline constexpr std::string_view kSessionClassId = "TarvikGroupWareSession";

// Makes kSessionClassId creatable with groupware::CreateObject; each object is a new session.
void RegisterServer();
void UnregisterServer();

}  // namespace halvory

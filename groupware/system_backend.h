// What the automation layer takes from the system it runs on: the library's life on the
// calling thread, objects the system creates by class identifier, and the system's texts for
// status codes. One implementation file per platform: COM on Windows, none elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "groupware/dispatch.h"
#include "groupware/variant.h"

namespace groupware::system {

// True when the library is started for the calling thread (and must be stopped again).
[[nodiscard]] bool StartLibrary();
void StopLibrary();
// True when objects can be made on the calling thread although no start of its own succeeded:
// the thread's owner started the library in a mode other than the one StartLibrary asks for.
[[nodiscard]] bool LibraryStartedElsewhere();

// kOk with *object holding the new object, or the status code why the system made none.
[[nodiscard]] HResult CreateObject(std::string_view class_id, ObjectRef* object);
// What an object the system would make from class_id says of itself (IdentifiedObject), found
// without making one; empty when the system knows no such class.
[[nodiscard]] std::u16string ClassIdentity(std::string_view class_id);

// The system's own text for a status code, untrimmed; empty when it has none.
[[nodiscard]] std::string MessageText(HResult code);

}  // namespace groupware::system

/*
 * Registers the session class with the automation class registry, and removes it; each creation
 * calls NewSession, so every created object is a separate session that has not yet signed in.
 */
#include "halvory/server.h"

#include <string>

#include "groupware/automation.h"
#include "halvory/objects.h"

namespace halvory {

void RegisterServer() {
  groupware::RegisterAutomationClass(std::string(kSessionClassId), [] { return NewSession(); });
}

void UnregisterServer() { groupware::UnregisterAutomationClass(kSessionClassId); }

}  // namespace halvory

#include "halvory/server.h"

#include <string>

#include "groupware/automation.h"
#include "halvory/objects.h"

namespace halvory {

void RegisterServer() {
  groupware::RegisterClass(std::string(kSessionClassId), [] { return NewSession(); });
}

void UnregisterServer() { groupware::UnregisterClass(kSessionClassId); }

}  // namespace halvory

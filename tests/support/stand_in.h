// The automation layer started on this thread with the stand-in server registered in it, for a
// test that runs the window against the real stand-in and its stores.
#pragma once

#include "groupware/automation.h"
#include "halvory/server.h"

namespace testing_stand_in {

// False when the layer does not start; then nothing is registered.
[[nodiscard]] inline bool Start() {
  if (!groupware::Initialize()) return false;
  halvory::RegisterServer();
  return true;
}

inline void Stop() {
  halvory::UnregisterServer();
  groupware::Uninitialize();
}

}  // namespace testing_stand_in

/*
 * Tears down ProgramState by emptying its folder path, clearing its other members in a fixed
 * order, and resetting CurRecord.
 */
#include "conversion/conversion.h"

namespace conversion {

ProgramState::~ProgramState() {
  ProgramDir = std::string();
  CalendarFolder.Clear();
  ProxyAcct.Clear();
  RootAcct.Clear();
  Session.Clear();
  CurRecord = fieldtyp();
}

}  // namespace conversion

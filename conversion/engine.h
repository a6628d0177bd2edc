// The conversion engine as a window uses it: the program's state, the window seen from the
// engine, and the run behind the Convert button.
#pragma once

#include "conversion/conversion.h"
#include "conversion/record_hooks.h"
#include "conversion/ui.h"

namespace conversion {

// The whole run behind the Convert button: open the export, log in, choose the calendar, fold,
// import. Errors it does not turn into message boxes are raised to the caller.
// hooks, when given, see each record line of the import (record_hooks.h).
void ConvertFile(ProgramState& state, ConversionUi& ui, RecordHooks* hooks = nullptr);

}  // namespace conversion

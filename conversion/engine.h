// The conversion engine as a window uses it: the program's state, the window seen from the
// engine, and the run behind the Convert button.
#pragma once

#include <string>
#include <string_view>

#include "conversion/conversion.h"
#include "conversion/record_hooks.h"
#include "conversion/ui.h"

namespace conversion {

// The whole run behind the Convert button: open the export, log in, choose the calendar, fold,
// import. Errors it does not turn into message boxes are raised to the caller.
// hooks, when given, see each record line of the import (record_hooks.h). Returns what the run
// did; the window has its boxes instead.
RunResult ConvertFile(ProgramState& state, ConversionUi& ui, RecordHooks* hooks = nullptr);

// The text the standard error box shows for what a run raised: a full stop is added when the
// last character comes after '.' in character order.
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

// The same run without posting, for a front end that checks an export first: no server is
// reached and no file written. The export is opened, the log-on and the proxy judged by the
// hooks (CheckTarget) and the intermediate file checked as the run would, then folded by the
// same pass into memory, a block at a time, and imported with the hooks, which check rather
// than post. Its failures are the run's boxes; no box says it completed.
RunResult CheckFile(ProgramState& state, ConversionUi& ui, RecordHooks& hooks);

}  // namespace conversion

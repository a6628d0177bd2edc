// The signals that ask a run to stop (SIGINT, SIGTERM and, where there is one, SIGHUP; on
// Windows Ctrl+C and Ctrl+Break): the handler only notes which came; the run loop looks, stops
// at a record's edge, brings the server to rest, settles the journal and finishes the report.
#pragma once

#include <string>

namespace migrate {

// Installs the handlers, before anything is opened; until then the signals keep their default
// actions. A stop signal that whoever started the command left blocked is let through: it may
// be waiting already.
void CatchStopSignals();

// The signal that asked the run to stop; 0 while none did.
[[nodiscard]] int StopSignal();

// How the user knows the signal: "SIGINT", or on Windows "Ctrl+C".
[[nodiscard]] std::string StopSignalName(int signal);

// Thrown by the run loop when a stop signal came.
struct Stopped {};

}  // namespace migrate

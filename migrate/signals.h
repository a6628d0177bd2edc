// The signals that ask a run to stop (SIGINT, SIGTERM and, where there is one, SIGHUP): the
// handler only notes which came; the run loop looks, stops at a record's edge, brings the server
// to rest, settles the journal and finishes the report.
#pragma once

namespace migrate {

// Installs the handlers; until then the signals keep their default actions.
void CatchStopSignals();

// The signal that asked the run to stop; 0 while none did.
[[nodiscard]] int StopSignal();

// Thrown by the run loop when a stop signal came.
struct Stopped {};

}  // namespace migrate

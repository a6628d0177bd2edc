#include "migrate/signals.h"

#include <csignal>
#include <initializer_list>

namespace migrate {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void NoteStopSignal(int signal) {
  // The first one counts: a second Ctrl-C while the run settles changes nothing.
  if (stop_signal == 0) stop_signal = signal;
}

}  // namespace

void CatchStopSignals() {
#if defined(_WIN32)
  std::signal(SIGINT, NoteStopSignal);
  std::signal(SIGTERM, NoteStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted: a read or write of the run is not cut short; the loop looks between records.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

int StopSignal() { return stop_signal; }

}  // namespace migrate

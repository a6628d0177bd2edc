#include "migrate/signals.h"

#include <csignal>
#include <initializer_list>
#include <string>

namespace migrate {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void NoteStopSignal(int signal) {
  // The first one counts: a second Ctrl-C while the run settles changes nothing.
  if (stop_signal == 0) stop_signal = signal;
#if defined(_WIN32)
  // The C library puts the default action back before it calls a handler.
  std::signal(signal, NoteStopSignal);
#endif
}

}  // namespace

void CatchStopSignals() {
#if defined(_WIN32)
  for (const int signal : {SIGINT, SIGBREAK, SIGTERM}) std::signal(signal, NoteStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted: a read or write of the run is not cut short; the loop looks between records.
  action.sa_flags = SA_RESTART;
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
    sigaddset(&stops, signal);
  }
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
#endif
}

int StopSignal() { return stop_signal; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
#if defined(_WIN32)
      return "Ctrl+C";
    case SIGBREAK:
      return "Ctrl+Break";
#else
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
#endif
    case SIGTERM:
      return "SIGTERM";
  }
  return "signal " + std::to_string(signal);
}

}  // namespace migrate

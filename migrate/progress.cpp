#include "migrate/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace migrate {

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

void Progress::Start(std::uint64_t total) {
  total_ = total;
  done_ = 0;
  start_ = last_draw_ = Clock::now();
}

void Progress::Step() {
  ++done_;
  if (!shown_) return;
  // Checked every few records only: the clock costs more than a record's bookkeeping.
  if (done_ % 16 != 0 && done_ != total_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_draw_ < std::chrono::milliseconds(250) && done_ != total_) return;
  last_draw_ = now;
  Draw();
}

void Progress::Draw() {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  const std::uint64_t left_records = total_ > done_ ? total_ - done_ : 0;
  const auto left = rate > 0 ? static_cast<long long>(static_cast<double>(left_records) / rate) : 0;
  std::fprintf(stderr, "\r\033[K%llu of %llu records, %.0f items/s, %lld:%02lld left",
               static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
               rate, left / 60, left % 60);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace migrate

#include "migrate/progress.h"

#include <csignal>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace migrate {
namespace {

// A progress line stands on the terminal; read by a signal handler too.
volatile std::sig_atomic_t g_drawn = 0;

// The terminal's width in columns; 0 when it is not known.
std::size_t TerminalColumns() {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

void WriteError(const char* bytes, std::size_t count) {
#if defined(_WIN32)
  (void)_write(_fileno(stderr), bytes, static_cast<unsigned>(count));
#else
  while (count > 0) {
    const ssize_t wrote = ::write(STDERR_FILENO, bytes, count);
    if (wrote <= 0) return;
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
#endif
}

}  // namespace

void ClearProgressLine() {
  if (g_drawn == 0) return;
  g_drawn = 0;
  static constexpr char kClear[] = "\r\033[K";
  WriteError(kClear, sizeof kClear - 1);
}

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
  char text[160];
  const int length =
      std::snprintf(text, sizeof text, "%llu of %llu records, %.0f items/s, %lld:%02lld left",
                    static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                    rate, left / 60, left % 60);
  std::string line = "\r\033[K";
  line.append(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  // Short of the last column, where a terminal would wrap and leave a line per drawing.
  if (const std::size_t columns = TerminalColumns(); columns > 0 && line.size() - 4 >= columns) {
    line.resize(4 + columns - 1);
  }
  std::fflush(stderr);
  WriteError(line.data(), line.size());
  g_drawn = 1;
}

void Progress::Finish() {
  if (shown_) ClearProgressLine();
}

}  // namespace migrate

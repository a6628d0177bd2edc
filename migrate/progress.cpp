#include "migrate/progress.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The characters of the progress line on the terminal, 0 when none; read by a signal handler
// too, as is how to clear it.
volatile std::sig_atomic_t g_drawn = 0;
volatile std::sig_atomic_t g_escapes = 0;

// Longer than any line drawn: what covers one on a terminal that takes no escapes.
constexpr std::size_t kLongestLine = 159;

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

// COLUMNS when it is set to a width, as the user's say; else the terminal's.
std::size_t Columns() {
  if (const char* text = std::getenv("COLUMNS"); text && *text) {
    std::size_t columns = 0;
    const char* end = text + std::strlen(text);
    if (std::from_chars(text, end, columns).ptr == end && columns > 0) return columns;
  }
  return TerminalColumns();
}

// Escapes only for a terminal that names its kind, and a kind that takes them.
bool TerminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace

void ClearProgressLine() {
  const auto drawn = static_cast<std::size_t>(g_drawn);
  if (drawn == 0) return;
  g_drawn = 0;
  if (g_escapes != 0) {
    static constexpr char kClear[] = "\r\033[K";
    WriteError(kClear, sizeof kClear - 1);
    return;
  }
  static char blanks[kLongestLine + 2] = {};
  blanks[0] = '\r';
  for (std::size_t i = 1; i <= drawn; ++i) blanks[i] = ' ';
  blanks[drawn + 1] = '\r';
  WriteError(blanks, drawn + 2);
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

void Progress::Start(std::uint64_t total) {
  g_escapes = TerminalTakesEscapes() ? 1 : 0;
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
  char text[kLongestLine + 1];
  const int length =
      std::snprintf(text, sizeof text, "%llu of %llu records, %.0f items/s, %lld:%02lld left",
                    static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                    rate, left / 60, left % 60);
  std::size_t size = length > 0 ? std::min(static_cast<std::size_t>(length), kLongestLine) : 0;
  // Short of the last column, where a terminal would wrap and leave a line per drawing.
  if (const std::size_t columns = Columns(); columns > 0 && size >= columns) size = columns - 1;
  const std::size_t before = static_cast<std::size_t>(g_drawn);
  std::string line = g_escapes != 0 ? "\r\033[K" : "\r";
  line.append(text, size);
  // Without escapes, blanks cover what is left of a longer line before it.
  if (g_escapes == 0 && before > size) line.append(before - size, ' ');
  std::fflush(stderr);
  WriteError(line.data(), line.size());
  g_drawn = static_cast<std::sig_atomic_t>(std::max(size, before));
}

void Progress::Finish() {
  if (shown_) ClearProgressLine();
}

}  // namespace migrate

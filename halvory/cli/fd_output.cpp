/*
 * A 64 KiB buffer between the stream and write(2), keeping the errno of the first failed write.
 * TerminalAt gives standard output's width, or none when it is not a terminal.
 */
#include "halvory/cli/fd_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "halvory/cli/commands.h"

namespace halvory::cli {

FdOutput::FdOutput(int fd) : fd_(fd), buffer_(64 * 1024) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutput::~FdOutput() { (void)Drain(); }

bool FdOutput::Drain() {
  const char* from = pbase();
  // EINTR is retried. A write returning 0 is recorded as EIO. Once error_ is set, the buffered
  // bytes are dropped, the put area is reset, and every later Drain fails.
  while (error_ == 0 && from < pptr()) {
    ssize_t wrote = ::write(fd_, from, static_cast<std::size_t>(pptr() - from));
    if (wrote > 0) {
      from += wrote;
    } else if (wrote == 0 || errno != EINTR) {
      error_ = wrote == 0 ? EIO : errno;
    }
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

FdOutput::int_type FdOutput::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdOutput::sync() { return Drain() ? 0 : -1; }

Terminal TerminalAt(int fd) {
  if (::isatty(fd) != 1) return {};
  winsize size{};
  // The terminal's own width wins. COLUMNS must be a whole positive number below 100000: "120"
  // gives 120, while "12x" is ignored and the width falls back to 80.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return {size.ws_col};
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long value = std::strtol(columns, &end, 10);
    if (*columns && *end == '\0' && value > 0 && value < 100000) {
      return {static_cast<std::size_t>(value)};
    }
  }
  return {80};
}

}  // namespace halvory::cli

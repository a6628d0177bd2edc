// The halvory command: looks at and exports what the stand-in server has stored.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace halvory::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the store refused, or an account is missing
inline constexpr int kExitUsage = 2;    // the command line was wrong

// What standard output is: the width of the terminal it is, or nothing when it is no terminal
// (a pipe, a file), where tables are written whole.
struct Terminal {
  std::optional<std::size_t> columns;
};

// The terminal at fd, asked for its width (COLUMNS when it does not say, else 80).
[[nodiscard]] Terminal TerminalAt(int fd);

// args are the command line without the program name.
[[nodiscard]] int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                      const Terminal& terminal = {});

}  // namespace halvory::cli

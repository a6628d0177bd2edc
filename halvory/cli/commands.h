// The halvory command: looks at and exports what the stand-in server has stored.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace halvory::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the store refused, or an account is missing
inline constexpr int kExitUsage = 2;    // the command line was wrong

// args are the command line without the program name.
[[nodiscard]] int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace halvory::cli

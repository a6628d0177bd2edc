// The Windows system's own text for one of its error codes (FormatMessage), as the system
// words it, line end and full stop included; empty when it has none. The file layer and the
// automation layer both name failures with it, each trimming in its own way.
#pragma once

#include <string>

namespace platform {

[[nodiscard]] std::string SystemMessage(unsigned long code);

}  // namespace platform

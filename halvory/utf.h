// Automation strings are UTF-16; the store and the command line speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace halvory {

// A lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
[[nodiscard]] std::string ToUtf8(std::u16string_view text);

// A byte sequence that is not UTF-8 becomes U+FFFD, one per offending byte.
[[nodiscard]] std::u16string ToUtf16(std::string_view text);

}  // namespace halvory

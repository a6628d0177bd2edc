// Automation strings are UTF-16; the store, the commands and their reports speak UTF-8. This is
// the one UTF-8 decoder and encoder of the tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace interchange {

struct Utf8Char {
  char32_t code;
  std::size_t length;  // in bytes, 1 to 4
};

// The character at the front of text; nullopt when text is empty or does not start with one
// (a stray continuation byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF).
[[nodiscard]] std::optional<Utf8Char> DecodeUtf8(std::string_view text);

// A lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
[[nodiscard]] std::string ToUtf8(std::u16string_view text);

// A byte sequence that is not UTF-8 becomes U+FFFD, one per offending byte.
[[nodiscard]] std::u16string ToUtf16(std::string_view text);

}  // namespace interchange

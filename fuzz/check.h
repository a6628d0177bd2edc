// A failed property stops the fuzzer at once with the input saved: print what went wrong and
// abort.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// The value with every byte that is not printable ASCII written as \xHH.
inline void PrintEscaped(std::string_view value) {
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
}

[[noreturn]] inline void Fail(const char* file, int line, std::string_view what,
                              std::string_view value) {
  std::fprintf(stderr, "%s:%d: property failed: %.*s\n  value: \"", file, line,
               static_cast<int>(what.size()), what.data());
  PrintEscaped(value);
  std::fputs("\"\n", stderr);
  std::abort();
}

}  // namespace fuzz

#define MHC_CHECK(condition, what, value)                                \
  do {                                                                   \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, (what), (value)); \
  } while (false)

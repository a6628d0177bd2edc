// The journal's hashes and the one way they are written: a record's key, an entry's checksum
// and the journal's name are all hex digits of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace migrate {

// Two hashes of different kinds, in one pass over the bytes, so that two records would have to
// collide in both.
struct Hashes {
  std::uint64_t fnv1a = 0xcbf29ce484222325ull;
  std::uint64_t polynomial = 0x9e3779b97f4a7c15ull;
};

[[nodiscard]] Hashes Hash(std::string_view bytes);
// Hash(bytes).fnv1a alone, for an entry's checksum.
[[nodiscard]] std::uint64_t Fnv1a(std::string_view bytes);

inline constexpr std::size_t kHexDigits = 16;
// The value's 16 lower-case hex digits from at on; the end of them.
char* WriteHex(char* at, std::uint64_t value);
// The same at the end of text.
void AppendHex(std::string& text, std::uint64_t value);
// A lower-case hex digit's value, or -1.
[[nodiscard]] int HexDigit(char c);

}  // namespace migrate

/*
 * Hashes bytes to name journals and to check their entries. Hash runs FNV-1a and a second,
 * multiply-based hash side by side in one pass, and Fnv1a runs only the first. The hex helpers
 * write and read lowercase digits.
 */
#include "migrate/journal_hash.h"

namespace migrate {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kPolynomialFactor = 0xff51afd7ed558ccdull;

void Step(Hashes& hashes, unsigned char byte) {
  hashes.fnv1a = (hashes.fnv1a ^ byte) * kFnvPrime;
  // Adding one makes a zero byte still move the hash.
  hashes.polynomial = (hashes.polynomial + byte + 1) * kPolynomialFactor;
}

}  // namespace

Hashes Hash(std::string_view bytes) {
  Hashes hashes;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  // Four bytes a turn: the loop's own count and test would cost a third of each byte's steps.
  for (; end - at >= 4; at += 4) {
    Step(hashes, at[0]);
    Step(hashes, at[1]);
    Step(hashes, at[2]);
    Step(hashes, at[3]);
  }
  for (; at != end; ++at) Step(hashes, *at);
  // Folds high bits into low ones. Fnv1a has no such step, so its result equals Hash's fnv1a for
  // the same bytes.
  hashes.polynomial ^= hashes.polynomial >> 29;
  return hashes;
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = Hashes{}.fnv1a;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  for (; end - at >= 4; at += 4) {
    hash = (hash ^ at[0]) * kFnvPrime;
    hash = (hash ^ at[1]) * kFnvPrime;
    hash = (hash ^ at[2]) * kFnvPrime;
    hash = (hash ^ at[3]) * kFnvPrime;
  }
  for (; at != end; ++at) hash = (hash ^ *at) * kFnvPrime;
  return hash;
}

char* WriteHex(char* at, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Fills from the last digit back, lowest nibble first, so the output reads most significant
  // first and is zero-padded to kHexDigits.
  for (std::size_t i = kHexDigits; i-- > 0; value >>= 4) at[i] = kDigits[value & 15];
  return at + kHexDigits;
}

void AppendHex(std::string& text, std::uint64_t value) {
  char digits[kHexDigits];
  text.append(digits, WriteHex(digits, value));
}

// Uppercase letters give -1, in line with the lowercase digits that WriteHex writes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace migrate

#include "migrate/journal_hash.h"

namespace migrate {

Hashes Hash(std::string_view bytes) {
  Hashes hashes;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hashes.fnv1a = (hashes.fnv1a ^ byte) * 0x100000001b3ull;
    hashes.polynomial = (hashes.polynomial + byte + 1) * 0xff51afd7ed558ccdull;
  }
  hashes.polynomial ^= hashes.polynomial >> 29;
  return hashes;
}

void AppendHex(std::string& text, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = kDigits[value & 15];
  text.append(digits, sizeof digits);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace migrate

/*
 * Turns a folded line into its journal key (length and two hashes), writes and parses the key's
 * text, and keeps sorted counts of keys. KeyCounts is filled by Add and MoveLast, then sorted once
 * by Seal, after which each Take of a key consumes one of its copies. The text Parse accepts is
 * the one WriteKey writes, and both Parse and RecordKey::Counted pass through Of.
 */
#include "migrate/record_key.h"

#include <algorithm>
#include <charconv>

#include "migrate/journal_hash.h"

namespace migrate {
namespace {

constexpr std::size_t kLongestLength = 20;  // the digits of a 64-bit length
constexpr std::size_t kHashDigits = 32;

}  // namespace

std::optional<KeyCounts::Key> KeyCounts::Parse(std::string_view text) {
  // A key's text is 1 to 20 decimal digits, a colon and exactly 32 hex digits; anything else gives
  // nullopt. For example, "12:" and then 32 digits gives length 12.
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > kLongestLength ||
      text.size() != colon + 1 + kHashDigits) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (const char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::uint64_t halves[2] = {0, 0};
  for (std::size_t i = 0; i < kHashDigits; ++i) {
    const int digit = HexDigit(text[colon + 1 + i]);
    if (digit < 0) return std::nullopt;
    // The first 16 hex digits build the high half and the last 16 the low, the order WriteKey
    // writes fnv1a then polynomial.
    std::uint64_t& half = halves[i < kHashDigits / 2 ? 0 : 1];
    half = half << 4 | static_cast<std::uint64_t>(digit);
  }
  return Of(length, halves[0], halves[1]);
}

KeyCounts::Key KeyCounts::Of(std::uint64_t length, std::uint64_t high, std::uint64_t low) {
  // The length goes into the hashes' bits: 16 bytes a record, held by the million.
  return Key{high ^ length * 0x9e3779b97f4a7c15ull, low};
}

void KeyCounts::MoveLast(std::size_t count, KeyCounts* to) {
  // count must not exceed Size().
  const auto from = keys_.end() - static_cast<std::ptrdiff_t>(count);
  if (to) to->keys_.insert(to->keys_.end(), from, keys_.end());
  keys_.erase(from, keys_.end());
}

void KeyCounts::Seal() {
  // Not shrunk: the copy would hold the keys twice for a moment.
  std::sort(keys_.begin(), keys_.end());
  // Every key starts untaken, and Take needs Seal first so that the flags match the sorted keys.
  taken_.assign(keys_.size(), false);
}

bool KeyCounts::Take(const Key& key) {
  // Equal keys sit together after sorting, so the walk from lower_bound finds the first untaken
  // copy. A key added twice answers true, true and then false.
  for (auto at = std::lower_bound(keys_.begin(), keys_.end(), key); at != keys_.end() && *at == key;
       ++at) {
    const auto index = static_cast<std::size_t>(at - keys_.begin());
    if (!taken_[index]) {
      taken_[index] = true;
      return true;
    }
  }
  return false;
}

char* WriteKey(char* at, const RecordKey& key) {
  at = std::to_chars(at, at + kLongestLength, key.length).ptr;
  *at++ = ':';
  return WriteHex(WriteHex(at, key.fnv1a), key.polynomial);
}

std::string RecordKey::Text() const {
  char text[kLongestKeyText];
  return std::string(text, WriteKey(text, *this));
}

RecordKey KeyOf(std::string_view folded_line) {
  const Hashes hashes = Hash(folded_line);
  return RecordKey{folded_line.size(), hashes.fnv1a, hashes.polynomial};
}

}  // namespace migrate

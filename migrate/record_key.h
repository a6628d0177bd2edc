// A record as the journal knows it, and compact counts of such keys: a record is known by its
// folded line (the same line twice is two records).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migrate {

// Compact counts of record keys, read once and then taken from.
class KeyCounts {
 public:
  struct Key {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const Key&) const = default;
  };
  static std::optional<Key> Parse(std::string_view text);
  // The key of length and hashes, as Parse makes it from their text.
  static Key Of(std::uint64_t length, std::uint64_t high, std::uint64_t low);

  void Reserve(std::size_t count) { keys_.reserve(count); }
  void Add(const Key& key) { keys_.push_back(key); }
  // The last count keys added go to to, in their order; nowhere when it is null.
  void MoveLast(std::size_t count, KeyCounts* to);
  // Ready for Take; nothing is added afterwards.
  void Seal();
  // True once for each time the key was added.
  bool Take(const Key& key);
  [[nodiscard]] std::size_t Size() const { return keys_.size(); }

 private:
  std::vector<Key> keys_;
  std::vector<bool> taken_;
};

// A record as the journal knows it: its folded line's length and two 64-bit hashes of its
// bytes, made once per line.
struct RecordKey {
  std::uint64_t length = 0;
  std::uint64_t fnv1a = 0;
  std::uint64_t polynomial = 0;
  bool operator==(const RecordKey&) const = default;
  // Its name in the journal: the length, a colon and 32 hex digits.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] KeyCounts::Key Counted() const { return KeyCounts::Of(length, fnv1a, polynomial); }
};

[[nodiscard]] RecordKey KeyOf(std::string_view folded_line);

// The most a key's name takes: a 64-bit length, a colon and 32 hex digits.
inline constexpr std::size_t kLongestKeyText = 20 + 1 + 32;
// The key's name from at on, which has room for kLongestKeyText; the end of it. Made for every
// record announced.
char* WriteKey(char* at, const RecordKey& key);

}  // namespace migrate

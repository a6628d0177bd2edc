/*
 * Builds and checks the text of journal lines: the head naming the target, the run, post and
 * settle entries, and the checksum that each entry but the head carries. Post entries are written
 * and parsed by hand, because a key's characters need no escaping. Summed and Unsum undo each
 * other, so a line that Summed wrote unsums back to its entry with kGood.
 */
#include "migrate/journal_entries.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "migrate/journal_hash.h"

namespace migrate {
namespace {

constexpr std::string_view kPostStart = "{\"post\":[";
constexpr std::string_view kPostEnd = "]}";
constexpr std::string_view kSumStart = ",\"sum\":\"";
constexpr std::size_t kSumDigits = 16;

}  // namespace

// Bytes below 0x80 pass unchanged. Each higher byte becomes the two-byte UTF-8 form of its own
// value: 0xE9 gives 0xC3 0xA9. Distinct inputs therefore stay distinct, and the result is valid
// UTF-8.
std::string JsonSafe(std::string_view text) {
  std::string safe;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      safe += c;
    } else {
      safe += static_cast<char>(0xC0 | (byte >> 6));
      safe += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return safe;
}

std::string HeadOf(const JournalTarget& target) {
  return nlohmann::json{
      {"journal", 2}, {"server", JsonSafe(target.server)}, {"calendar", JsonSafe(target.calendar)}}
      .dump();
}

std::string RunEntry(std::int64_t run) { return nlohmann::json{{"run", run}}.dump(); }

std::string PostEntry(const std::vector<RecordKey>& keys) {
  // Written in place, room made once: an append per character would cost more than the key.
  std::string text(kPostStart.size() + keys.size() * (kLongestKeyText + 3) + kPostEnd.size(), '\0');
  char* at = std::copy(kPostStart.begin(), kPostStart.end(), text.data());
  for (const RecordKey& key : keys) {
    *at++ = '"';
    at = WriteKey(at, key);
    *at++ = '"';
    *at++ = ',';
  }
  // Stepping back puts the closing bracket over the last comma. With no keys there is no comma, so
  // nothing is stepped back and the result is {"post":[]}.
  if (!keys.empty()) --at;
  at = std::copy(kPostEnd.begin(), kPostEnd.end(), at);
  text.resize(static_cast<std::size_t>(at - text.data()));
  return text;
}

// An empty item, a trailing comma, a missing quote or a list with no keys all count as not a post
// entry. On false, keys parsed before the fault stay appended to the caller's vector.
bool ParsePost(std::string_view line, std::vector<KeyCounts::Key>& keys) {
  if (!line.starts_with(kPostStart) || !line.ends_with(kPostEnd)) return false;
  line.remove_prefix(kPostStart.size());
  line.remove_suffix(kPostEnd.size());
  while (!line.empty()) {
    const std::size_t end = line.find(',');
    std::string_view quoted = line.substr(0, end);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    const auto key = KeyCounts::Parse(quoted.substr(1, quoted.size() - 2));
    if (!key) return false;
    keys.push_back(*key);
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
    if (line.empty()) return false;
  }
  return !keys.empty();
}

std::string SettleEntry(std::string_view letters, bool rest) {
  std::string entry = "{\"settle\":\"";
  entry += letters;
  entry += '"';
  if (rest) entry += ",\"rest\":1";
  entry += '}';
  return entry;
}

std::string Summed(std::string_view entry) {
  // The entry's closing brace is dropped and the sum field goes in before a new one, so {"run":2}
  // becomes {"run":2,"sum":"…"}. The sum covers the whole entry, including that brace. The entry
  // must end in '}'.
  std::string line(entry.substr(0, entry.size() - 1));
  line.reserve(entry.size() + kSumStart.size() + kSumDigits + 2);
  line += kSumStart;
  AppendHex(line, Fnv1a(entry));
  line += "\"}";
  return line;
}

Sum Unsum(std::string& line) {
  // A line that is too short, does not end in "} or lacks the sum field is left untouched as
  // kNone. Otherwise the line is cut back to its entry before the sum is compared, so it holds the
  // entry even when the result is kBad.
  const std::size_t tail = kSumStart.size() + kSumDigits + 2;
  if (line.size() < tail + 2 || !line.ends_with("\"}") ||
      std::string_view(line).substr(line.size() - tail, kSumStart.size()) != kSumStart) {
    return Sum::kNone;
  }
  const std::string digits = line.substr(line.size() - kSumDigits - 2, kSumDigits);
  line.resize(line.size() - tail);
  line += '}';
  std::string sum;
  AppendHex(sum, Fnv1a(line));
  return sum == digits ? Sum::kGood : Sum::kBad;
}

}  // namespace migrate

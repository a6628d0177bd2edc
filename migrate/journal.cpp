#include "migrate/journal.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

namespace migrate {
namespace {

using nlohmann::json;

// Two hashes of different kinds, in one pass over the bytes, so that two records would have to
// collide in both.
struct Hashes {
  std::uint64_t fnv1a = 0xcbf29ce484222325ull;
  std::uint64_t polynomial = 0x9e3779b97f4a7c15ull;
};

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

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Text of the system code page as JSON can hold it: the bytes' own values where they are not
// UTF-8, so the key stays one-to-one.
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

json Header(const JournalTarget& target) {
  return {{"export", JsonSafe(target.export_path)},
          {"target", JsonSafe(target.calendar)},
          {"system", JsonSafe(target.system)}};
}

void Add(std::map<std::string, std::uint64_t>& counts, const std::string& key) { ++counts[key]; }

bool Take(std::map<std::string, std::uint64_t>& counts, const std::string& key) {
  auto found = counts.find(key);
  if (found == counts.end()) return false;
  if (--found->second == 0) counts.erase(found);
  return true;
}

// Outcomes of announced records in a settle entry, one letter each in their order.
constexpr char kKept = 'k';       // kept at a rest
constexpr char kDropped = 'd';    // not posted
constexpr char kUncertain = 'u';  // posted, and the run ended without a rest after it
constexpr char kPosted = 'p';     // posted, the rest still to come: never written

// The entries are written by hand: a key's characters need no escaping, and a batch of them
// goes through no JSON values of its own.
std::string PostEntry(const std::vector<std::string>& keys) {
  std::size_t size = 12;
  for (const std::string& key : keys) size += key.size() + 3;
  std::string text;
  text.reserve(size);
  text += "{\"post\":[";
  for (const std::string& key : keys) {
    text += '"';
    text += key;
    text += "\",";
  }
  text.back() = ']';
  text += '}';
  return text;
}

std::string SettleEntry(const std::string& outcomes) { return "{\"settle\":\"" + outcomes + "\"}"; }

}  // namespace

std::filesystem::path JournalFolder() {
#if defined(_WIN32)
  const std::string local = Getenv("LOCALAPPDATA");
  if (local.empty()) return {};
  return std::filesystem::path(local) / "morvane-migrate";
#else
  const std::string state = Getenv("XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/')
    return std::filesystem::path(state) / "morvane-migrate";
  const std::string home = Getenv("HOME");
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "state" / "morvane-migrate";
#endif
}

std::string RecordKey(std::string_view folded_line) {
  std::string key = std::to_string(folded_line.size());
  key.reserve(key.size() + 33);
  key += ':';
  const Hashes hashes = Hash(folded_line);
  key += Hex(hashes.fnv1a);
  key += Hex(hashes.polynomial);
  return key;
}

Journal::Journal(const std::filesystem::path& folder, const JournalTarget& target, bool read_only) {
  if (folder.empty()) throw JournalError("There is no folder for the journal: HOME is not set");
  const json header = Header(target);
  const std::string header_text = header.dump();
  path_ = folder / (Hex(Hash(header_text).fnv1a) + ".jsonl");

  // The announced records of the last run in the journal not yet settled, in their order: they
  // may or may not be in the target.
  std::deque<std::string> pending;
  const auto uncertain = [this, &pending] {
    for (const std::string& key : pending) Add(uncertain_, key);
    pending.clear();
  };
  bool found = false;
  if (std::ifstream in(path_, std::ios::binary); in) {
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      const json entry = json::parse(line, nullptr, false);
      if (entry.is_discarded() || !entry.is_object()) continue;  // a line a kill cut short
      if (first) {
        first = false;
        if (entry != header) {
          throw JournalError("The journal " + path_.string() + " belongs to another export");
        }
        found = true;
        continue;
      }
      if (entry.contains("run")) uncertain();
      if (const auto post = entry.find("post"); post != entry.end() && post->is_array()) {
        for (const json& key : *post) {
          if (key.is_string()) pending.push_back(key.get<std::string>());
        }
      }
      const auto settle = entry.find("settle");
      if (settle == entry.end() || !settle->is_string()) continue;
      for (const char outcome : settle->get_ref<const std::string&>()) {
        if (pending.empty()) break;
        if (outcome == kKept) Add(kept_, pending.front());
        if (outcome == kUncertain) Add(uncertain_, pending.front());
        pending.pop_front();
      }
    }
  }
  uncertain();
  if (read_only) return;

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  file_ = std::fopen(path_.string().c_str(), "ab");
  if (!file_) {
    throw JournalError("Cannot write the journal " + path_.string() + ": " +
                       std::generic_category().message(errno));
  }
  if (!found) Write(header_text);
  Write(json{{"run", 1}}.dump());
}

Journal::~Journal() {
  if (file_) std::fclose(file_);
}

bool Journal::TakeKept(const std::string& key) { return Take(kept_, key); }

bool Journal::TakeUncertain(const std::string& key) { return Take(uncertain_, key); }

void Journal::Announce(std::vector<std::string> keys) {
  settled_.append(announced_.size() - next_, kDropped);
  announced_ = std::move(keys);
  next_ = 0;
  if (!announced_.empty()) Write(PostEntry(announced_));
}

void Journal::Posted(const std::string& key) {
  if (!Announced(key)) return;
  ++next_;
  settled_ += kPosted;
}

void Journal::Dropped(const std::string& key) {
  if (!Announced(key)) return;
  ++next_;
  settled_ += kDropped;
}

void Journal::Rested() {
  if (settled_.empty()) return;
  std::replace(settled_.begin(), settled_.end(), kPosted, kKept);
  Write(SettleEntry(settled_));
  settled_.clear();
}

void Journal::Withdraw() {
  settled_.append(announced_.size() - next_, kDropped);
  next_ = announced_.size();
  if (settled_.empty()) return;
  // Postings not yet kept at a rest may be in the target.
  std::replace(settled_.begin(), settled_.end(), kPosted, kUncertain);
  Write(SettleEntry(settled_));
  settled_.clear();
}

void Journal::Write(const std::string& line) {
  if (!file_) return;
  // Straight to the system: a kill a moment later must not take it.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    throw JournalError("Cannot write the journal " + path_.string() + ": " +
                       std::generic_category().message(errno));
  }
}

}  // namespace migrate

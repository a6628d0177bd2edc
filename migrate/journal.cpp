#include "migrate/journal.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

namespace migrate {
namespace {

using nlohmann::json;

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A second hash of another kind, so that two records would have to collide in both.
std::uint64_t Polynomial(std::string_view bytes) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull;
  for (const char c : bytes)
    hash = (hash + static_cast<unsigned char>(c) + 1) * 0xff51afd7ed558ccdull;
  return hash ^ (hash >> 29);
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
  return std::to_string(folded_line.size()) + ":" + Hex(Fnv1a(folded_line)) +
         Hex(Polynomial(folded_line));
}

Journal::Journal(const std::filesystem::path& folder, const JournalTarget& target, bool read_only) {
  if (folder.empty()) throw JournalError("There is no folder for the journal: HOME is not set");
  const json header = Header(target);
  const std::string header_text = header.dump();
  path_ = folder / (Hex(Fnv1a(header_text)) + ".jsonl");

  // Postings of a run not followed by a rest point in that run may or may not be kept.
  std::vector<std::string> pending;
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
      if (entry.contains("run")) {
        for (const std::string& key : pending) Add(uncertain_, key);
        pending.clear();
      } else if (auto post = entry.find("post"); post != entry.end() && post->is_string()) {
        pending.push_back(post->get<std::string>());
      } else if (entry.contains("failed")) {
        if (!pending.empty()) pending.pop_back();
      } else if (entry.contains("rest")) {
        for (const std::string& key : pending) Add(kept_, key);
        pending.clear();
      }
    }
  }
  for (const std::string& key : pending) Add(uncertain_, key);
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

void Journal::Posting(const std::string& key) {
  Write("{\"post\":\"" + key + "\"}");
  announced_ = true;
}

void Journal::PostingFailed() { Write("{\"failed\":true}"); }

void Journal::Rested() {
  if (!announced_) return;
  Write("{\"rest\":true}");
  announced_ = false;
}

void Journal::Write(const std::string& line) {
  if (!file_) return;
  // Straight to the system: a kill a moment later must not take it.
  if (std::fputs((line + "\n").c_str(), file_) < 0 || std::fflush(file_) != 0) {
    throw JournalError("Cannot write the journal " + path_.string() + ": " +
                       std::generic_category().message(errno));
  }
}

}  // namespace migrate

#include "migrate/journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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

// The last run the server counts postings of; 0 when none.
std::int64_t HighestRun(const RunMarks& marks) {
  std::int64_t highest = 0;
  if (marks) {
    for (const auto& mark : *marks) highest = std::max(highest, mark.first);
  }
  return highest;
}

// What makes a journal untrustworthy, said by Read.
struct Damage {
  std::string what;
};

// Outcomes of announced records in a settle entry, one letter each in their order.
constexpr char kPosted = 'p';  // posted: kept at the next rest, or as far as the server's mark says
constexpr char kDropped = 'd';  // not posted

// A key's text, built in place: made for every record announced.
void AppendKey(std::string& text, const RecordKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[20 + 1 + 32];
  char* end = std::to_chars(digits, digits + 20, key.length).ptr;
  *end++ = ':';
  for (std::uint64_t value : {key.fnv1a, key.polynomial}) {
    for (int i = 15; i >= 0; --i, value >>= 4) end[i] = kDigits[value & 15];
    end += 16;
  }
  text.append(digits, end);
}

// The entries are written by hand: a key's characters need no escaping, and a batch of them
// goes through no JSON values of its own.
std::string PostEntry(const std::vector<RecordKey>& keys) {
  std::string text;
  text.reserve(12 + keys.size() * (20 + 1 + 32 + 3));
  text += "{\"post\":[";
  for (const RecordKey& key : keys) {
    text += '"';
    AppendKey(text, key);
    text += "\",";
  }
  text.back() = ']';
  text += '}';
  return text;
}

constexpr std::string_view kPostStart = "{\"post\":[";
constexpr std::string_view kPostEnd = "]}";

// The keys of a post entry, or false when the line is not one written by PostEntry.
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

// Each entry but the head ends in a checksum of its bytes, so that damage to any of them is
// found; journals written before entries carried one are read without.
constexpr std::string_view kSumStart = ",\"sum\":\"";
constexpr std::size_t kSumDigits = 16;

std::string Summed(std::string_view entry) {
  std::string line(entry.substr(0, entry.size() - 1));
  line.reserve(entry.size() + kSumStart.size() + kSumDigits + 2);
  line += kSumStart;
  line += Hex(Hash(entry).fnv1a);
  line += "\"}";
  return line;
}

enum class Sum { kNone, kGood, kBad };

// A summed line becomes its entry; a line without a sum stays as it is.
Sum Unsum(std::string& line) {
  const std::size_t tail = kSumStart.size() + kSumDigits + 2;
  if (line.size() < tail + 2 || !line.ends_with("\"}") ||
      std::string_view(line).substr(line.size() - tail, kSumStart.size()) != kSumStart) {
    return Sum::kNone;
  }
  const std::string digits = line.substr(line.size() - kSumDigits - 2, kSumDigits);
  line.resize(line.size() - tail);
  line += '}';
  return Hex(Hash(line).fnv1a) == digits ? Sum::kGood : Sum::kBad;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<KeyCounts::Key> KeyCounts::Parse(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 20 || text.size() != colon + 33) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (const char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::uint64_t halves[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    const int digit = HexDigit(text[colon + 1 + i]);
    if (digit < 0) return std::nullopt;
    std::uint64_t& half = halves[i < 16 ? 0 : 1];
    half = half << 4 | static_cast<std::uint64_t>(digit);
  }
  return Of(length, halves[0], halves[1]);
}

KeyCounts::Key KeyCounts::Of(std::uint64_t length, std::uint64_t high, std::uint64_t low) {
  // The length goes into the hashes' bits: 16 bytes a record, held by the million.
  return Key{high ^ length * 0x9e3779b97f4a7c15ull, low};
}

void KeyCounts::MoveLast(std::size_t count, KeyCounts* to) {
  const auto from = keys_.end() - static_cast<std::ptrdiff_t>(count);
  if (to) to->keys_.insert(to->keys_.end(), from, keys_.end());
  keys_.erase(from, keys_.end());
}

void KeyCounts::Seal() {
  // Not shrunk: the copy would hold the keys twice for a moment.
  std::sort(keys_.begin(), keys_.end());
  taken_.assign(keys_.size(), false);
}

bool KeyCounts::Take(const Key& key) {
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

std::string NoNewJournalText(const std::filesystem::path& folder, const std::string& why) {
  return "Cannot make the journal in the folder " + folder.string() + ": " + why;
}

std::string RecordKey::Text() const {
  std::string text;
  AppendKey(text, *this);
  return text;
}

RecordKey KeyOf(std::string_view folded_line) {
  const Hashes hashes = Hash(folded_line);
  return RecordKey{folded_line.size(), hashes.fnv1a, hashes.polynomial};
}

namespace {

// The first line of the target's journal, whose hashes name it.
std::string HeadOf(const JournalTarget& target) {
  return json{
      {"journal", 2}, {"server", JsonSafe(target.server)}, {"calendar", JsonSafe(target.calendar)}}
      .dump();
}

}  // namespace

std::string Journal::NameOf(const JournalTarget& target) {
  const Hashes hashes = Hash(HeadOf(target));
  return Hex(hashes.fnv1a) + Hex(hashes.polynomial);
}

Journal::Journal(const std::filesystem::path& folder, const JournalTarget& target,
                 const std::function<RunMarks(const std::string& name)>& marks, Mode mode) {
  if (folder.empty()) throw JournalError("There is no folder for the journal: HOME is not set");
  const std::string header = HeadOf(target);
  mark_name_ = NameOf(target);
  path_ = folder / (mark_name_ + ".jsonl");
  const RunMarks server_marks = marks ? marks(mark_name_) : std::nullopt;
  std::error_code missing;
  if (!std::filesystem::exists(path_, missing)) {
    if (const auto earlier = EarlierJournal(folder, target)) {
      if (!mode.lost_accepted) {
        throw JournalError(
            "The journal " + earlier->string() +
            ", kept by an earlier version of morvane-migrate, names this export and calendar: "
            "its records may be in the calendar already. Nothing was posted. Run again with "
            "--journal-lost to read the calendar and post every record it lacks, or move " +
            earlier->string() + " away if the calendar holds none of them.");
      }
      lost_ = true;
    }
  }
  try {
    Read(server_marks, mode, header);
  } catch (const Damage& damage) {
    SetAside(damage.what, mode);
    // Begun afresh, after every run the server counts; nothing is known to be there.
    lost_ = true;
    kept_ = {};
    uncertain_ = {};
    run_ = HighestRun(server_marks) + 1;
  }
  if (mode.read_only) return;

  std::error_code made;
  std::filesystem::create_directories(folder, made);
  std::error_code ignored;
  const bool fresh =
      !std::filesystem::exists(path_, ignored) || std::filesystem::file_size(path_, ignored) == 0;
  file_ = std::fopen(path_.string().c_str(), "ab");
  if (!file_) {
    const std::string why = std::generic_category().message(errno);
    // A folder that could not be made is the cause, not the missing file it left.
    if (fresh) throw JournalError(NoNewJournalText(folder, made ? made.message() : why));
    throw JournalError("Cannot write the journal " + path_.string() + ": " + why);
  }
  // Unbuffered: each entry is one write, which a kill either makes or cuts short at its end.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  const std::string run = json{{"run", run_}}.dump();
  WriteLine(fresh ? header + "\n" + Summed(run) : Summed(run));
}

Journal::~Journal() {
  if (file_) std::fclose(file_);
}

void Journal::Read(const RunMarks& server_marks, Mode mode, const std::string& header) {
  // The server's count for a run; what it counts of runs before this journal's first belongs to
  // an earlier journal, set aside.
  const auto marked = [&server_marks](std::int64_t run) -> std::int64_t {
    if (!server_marks) return 0;
    for (const auto& [marked_run, count] : *server_marks) {
      if (marked_run == run) return count;
    }
    return 0;
  };
  const std::int64_t highest_mark = HighestRun(server_marks);
  std::int64_t marked_postings = 0;
  if (server_marks) {
    for (const auto& mark : *server_marks) marked_postings += mark.second;
  }

  std::error_code error;
  const bool exists = std::filesystem::exists(path_, error);
  // A pipe would block the read, a device would answer anything: neither is a journal.
  if (exists && !std::filesystem::is_regular_file(path_, error)) {
    throw Damage{"it is not a regular file"};
  }
  if (!exists) {
    if (marked_postings > 0) {
      throw Damage{"it is missing, and the server counts " + std::to_string(marked_postings) +
                   " records this command posted into this calendar"};
    }
    run_ = highest_mark + 1;
    return;
  }
  const std::uintmax_t size = std::filesystem::file_size(path_, error);
  if (error) throw Damage{"it cannot be read (" + error.message() + ")"};
  if (size == 0) throw Damage{"it is empty"};
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw Damage{"it cannot be opened"};
  // A key takes more than 37 bytes of the file: room for every one without growing.
  kept_.Reserve(static_cast<std::size_t>(size / 37));

  std::int64_t first_run = 0;
  std::int64_t last_run = 0;
  // The current run's announced records not yet settled. Its postings go to kept_ as they are
  // read, those since its last rest (the last `unrested` there) until the run's end says
  // otherwise: a run with few rests is never held twice.
  std::deque<KeyCounts::Key> pending;
  std::int64_t unrested = 0;
  std::int64_t rested_postings = 0;
  const auto end_run = [&] {
    if (last_run == 0) return;
    // What no rest settled, in its order: postings, then records never reached. The server's
    // count says how many of them it holds; a server that counts nothing leaves them uncertain.
    const std::int64_t in_target = marked(last_run) - rested_postings;
    // The server counts fewer than the rests said it kept: it is not the store they spoke of.
    if (server_marks && in_target < 0) disputed_ = true;
    if (in_target > unrested + static_cast<std::int64_t>(pending.size())) {
      throw Damage{"the server counts " + std::to_string(marked(last_run)) +
                   " records posted by its run " + std::to_string(last_run) +
                   ", more than it names: its end is missing"};
    }
    const std::int64_t held = std::clamp<std::int64_t>(in_target, 0, unrested);
    kept_.MoveLast(static_cast<std::size_t>(unrested - held), server_marks ? nullptr : &uncertain_);
    std::int64_t index = unrested;
    for (const KeyCounts::Key& key : pending) {
      if (index++ < in_target) {
        kept_.Add(key);
      } else if (!server_marks) {
        uncertain_.Add(key);
      }
    }
    pending.clear();
    unrested = 0;
    rested_postings = 0;
  };

  std::string line;
  std::vector<KeyCounts::Key> keys;
  std::uint64_t number = 0;
  std::uintmax_t whole = 0;  // the bytes of the entries written whole
  bool summed = false;       // an entry with a checksum was read
  while (std::getline(in, line)) {
    ++number;
    if (in.eof()) {
      // A last entry a kill cut short: nothing was posted after it.
      if (number == 1) throw Damage{"its first line is cut short"};
      break;
    }
    whole += line.size() + 1;
    const Damage unreadable{"line " + std::to_string(number) + " cannot be read"};
    if (number == 1) {
      if (line != header) throw Damage{"its first line is not the head of this calendar's journal"};
      continue;
    }
    switch (Unsum(line)) {
      case Sum::kGood:
        summed = true;
        break;
      case Sum::kBad:
        throw Damage{"line " + std::to_string(number) + " is damaged: its checksum does not match"};
      case Sum::kNone:
        // Entries of a journal begun before checksums have none; after the first, each has.
        if (summed) throw unreadable;
        break;
    }
    keys.clear();
    if (ParsePost(line, keys)) {
      if (last_run == 0) throw unreadable;
      pending.insert(pending.end(), keys.begin(), keys.end());
      continue;
    }
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.empty()) throw unreadable;
    if (const auto run = entry.find("run"); run != entry.end()) {
      if (!run->is_number_integer() || run->get<std::int64_t>() <= last_run || entry.size() != 1) {
        throw unreadable;
      }
      end_run();
      last_run = run->get<std::int64_t>();
      if (first_run == 0) first_run = last_run;
      continue;
    }
    if (entry.size() == 1 && entry.contains("unkept")) {
      if (last_run == 0) throw unreadable;
      disputed_ = true;
      continue;
    }
    const auto settle = entry.find("settle");
    const auto rest = entry.find("rest");
    if (last_run == 0 || settle == entry.end() || !settle->is_string() ||
        entry.size() != (rest == entry.end() ? 1u : 2u)) {
      throw unreadable;
    }
    for (const char outcome : settle->get_ref<const std::string&>()) {
      if (pending.empty() || (outcome != kPosted && outcome != kDropped)) throw unreadable;
      if (outcome == kPosted) {
        kept_.Add(pending.front());
        ++unrested;
      }
      pending.pop_front();
    }
    if (rest != entry.end()) {
      rested_postings += unrested;
      unrested = 0;
    }
  }
  if (in.bad()) throw Damage{"it cannot be read"};
  end_run();
  if (server_marks) {
    for (const auto& [run, count] : *server_marks) {
      if (count > 0 && run >= first_run && run > last_run) {
        throw Damage{"the server counts " + std::to_string(count) + " records posted by run " +
                     std::to_string(run) + ", which it does not name: its end is missing"};
      }
    }
  }
  in.close();
  kept_.Seal();
  uncertain_.Seal();
  run_ = std::max(last_run, highest_mark) + 1;
  // The cut entry goes, so that this run's entries begin on a line of their own.
  if (!mode.read_only && whole < size) {
    std::filesystem::resize_file(path_, whole, error);
    if (error) {
      throw JournalError("Cannot write the journal " + path_.string() + ": " + error.message());
    }
  }
}

// Journals of the command's first version were named by 16 hex digits of their head, which named
// the export by its full path and the calendar as this version does. Such a journal's records may
// be in the calendar already; passing it over would post them again.
std::optional<std::filesystem::path> Journal::EarlierJournal(const std::filesystem::path& folder,
                                                             const JournalTarget& target) {
  if (target.export_path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::weakly_canonical(target.export_path, error);
  const std::string export_text =
      JsonSafe(error || full.empty() ? target.export_path : full.string());
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path& path = entry->path();
    const std::string stem = path.stem().string();
    if (path.extension() != ".jsonl" || stem.size() != 16 ||
        stem.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) continue;
    const json head = json::parse(line, nullptr, false);
    if (!head.is_object() || !head.contains("export") || !head["export"].is_string() ||
        head.value("target", json()) != JsonSafe(target.calendar)) {
      continue;
    }
    const std::string named = head["export"].get<std::string>();
    std::error_code unlike;
    if (named != export_text && !std::filesystem::equivalent(named, target.export_path, unlike)) {
      continue;
    }
    return path;
  }
  return std::nullopt;
}

void Journal::SetAside(const std::string& what, Mode mode) {
  std::string aside;
  std::error_code error;
  if (!mode.read_only && std::filesystem::exists(path_, error)) {
    for (int n = 1;; ++n) {
      std::filesystem::path candidate = path_;
      candidate.replace_extension(".damaged-" + std::to_string(n) + ".jsonl");
      if (std::filesystem::exists(candidate, error)) continue;
      std::filesystem::rename(path_, candidate, error);
      if (!error) {
        aside = candidate.string();
        break;
      }
      if (!mode.lost_accepted) {
        throw JournalError("The journal " + path_.string() + " cannot be trusted: " + what +
                           ", and it cannot be set aside as " + candidate.string() + " (" +
                           error.message() + "). Nothing was posted. Move " + path_.string() +
                           " away, or run again with --journal-lost to begin it afresh where "
                           "it is.");
      }
      // Told to go on: the journal is begun afresh in place.
      std::error_code emptied;
      if (std::filesystem::is_regular_file(path_, emptied)) {
        std::filesystem::resize_file(path_, 0, emptied);
      } else {
        std::filesystem::remove(path_, emptied);
      }
      if (emptied) {
        throw JournalError(
            "The journal " + path_.string() + " cannot be trusted: " + what +
            ", and it can be neither set aside nor begun afresh: " + emptied.message());
      }
      break;
    }
  }
  if (mode.lost_accepted) return;
  throw JournalError("The journal " + path_.string() + " cannot be trusted: " + what + "." +
                     (aside.empty() ? "" : " It is kept as " + aside + ".") +
                     " Nothing was posted. Put a sound copy of it back at " + path_.string() +
                     ", or run again with --journal-lost to read the calendar and post every "
                     "record it lacks.");
}

void Journal::Announce(std::vector<RecordKey> keys) {
  settled_.append(announced_.size() - next_, kDropped);
  announced_ = std::move(keys);
  next_ = 0;
  if (announced_.empty()) return;
  // The letters first: they speak of the announcement before.
  if (!settled_.empty()) WriteSettled(false);
  Write(PostEntry(announced_));
}

void Journal::Posting() {
  if (drop_unwritten_) WriteSettled(false);
}

void Journal::Posted(const RecordKey& key) {
  if (!Announced(key)) return;
  ++next_;
  unrested_ = true;
  settled_ += kPosted;
}

void Journal::Dropped(const RecordKey& key) {
  if (!Announced(key)) return;
  ++next_;
  settled_ += kDropped;
  drop_unwritten_ = true;
}

void Journal::Rested() { WriteSettled(true); }

void Journal::Unkept() {
  if (unkept_written_) return;
  unkept_written_ = true;
  Write("{\"unkept\":1}");
}

void Journal::Withdraw() {
  settled_.append(announced_.size() - next_, kDropped);
  next_ = announced_.size();
  if (!settled_.empty()) WriteSettled(false);
}

void Journal::WriteSettled(bool rest) {
  rest = rest && unrested_;
  if (settled_.empty() && !rest) return;
  std::string entry = "{\"settle\":\"" + settled_ + "\"";
  if (rest) entry += ",\"rest\":1";
  entry += '}';
  Write(entry);
  settled_.clear();
  drop_unwritten_ = false;
  if (rest) unrested_ = false;
}

void Journal::Write(const std::string& entry) { WriteLine(Summed(entry)); }

void Journal::WriteLine(const std::string& line) {
  if (!file_) return;
  // Straight to the system, line and end in one write: a kill a moment later must not take it.
  const std::string whole = line + '\n';
  if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() ||
      std::fflush(file_) != 0) {
    throw JournalError("Cannot write the journal " + path_.string() + ": " +
                       std::generic_category().message(errno));
  }
}

}  // namespace migrate

#include "migrate/journal_reading.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "migrate/error.h"
#include "migrate/journal_entries.h"

namespace migrate {
namespace {

std::string Unreadable(std::uint64_t number) {
  return "line " + std::to_string(number) + " cannot be read";
}

// All the postings the server counts of the target.
std::int64_t MarkedPostings(const RunMarks& marks) {
  std::int64_t postings = 0;
  if (marks) {
    for (const auto& mark : *marks) postings += mark.second;
  }
  return postings;
}

// The journal's size; nullopt when there is none and none is missed.
std::optional<std::uintmax_t> JournalSize(const std::filesystem::path& path,
                                          const RunMarks& marks) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // A pipe would block the read, a device would answer anything: neither is a journal.
  if (exists && !std::filesystem::is_regular_file(path, error)) {
    Damaged("it is not a regular file");
  }
  if (!exists) {
    if (const std::int64_t postings = MarkedPostings(marks); postings > 0) {
      Damaged("it is missing, and the server counts " + std::to_string(postings) +
              " records this command posted into this calendar");
    }
    return std::nullopt;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) Damaged("it cannot be read (" + error.message() + ")");
  if (size == 0) Damaged("it is empty");
  return size;
}

// Every whole line of the journal to settling, the head checked and each checksum taken off;
// the bytes of the lines written whole.
std::uintmax_t ReadEntries(std::ifstream& in, const std::string& head, RunSettling& settling) {
  std::string line;
  std::uint64_t number = 0;
  std::uintmax_t whole = 0;
  bool summed = false;  // an entry with a checksum was read
  while (std::getline(in, line)) {
    ++number;
    if (in.eof()) {
      // A last entry a kill cut short: nothing was posted after it.
      if (number == 1) Damaged("its first line is cut short");
      break;
    }
    whole += line.size() + 1;
    if (number == 1) {
      if (line != head) Damaged("its first line is not the head of this calendar's journal");
      continue;
    }
    switch (Unsum(line)) {
      case Sum::kGood:
        summed = true;
        break;
      case Sum::kBad:
        Damaged("line " + std::to_string(number) + " is damaged: its checksum does not match");
      case Sum::kNone:
        // Entries of a journal begun before checksums have none; after the first, each has.
        if (summed) Damaged(Unreadable(number));
        break;
    }
    settling.Take(line, number);
  }
  if (in.bad()) Damaged("it cannot be read");
  return whole;
}

}  // namespace

void Damaged(const std::string& what) { throw CommandError(CommandError::Kind::kDamage, what); }

std::int64_t HighestRun(const RunMarks& marks) {
  std::int64_t highest = 0;
  if (marks) {
    for (const auto& mark : *marks) highest = std::max(highest, mark.first);
  }
  return highest;
}

std::int64_t RunSettling::Marked(std::int64_t run) const {
  if (!marks_) return 0;
  for (const auto& [marked_run, count] : *marks_) {
    if (marked_run == run) return count;
  }
  return 0;
}

void RunSettling::Take(const std::string& line, std::uint64_t number) {
  keys_.clear();
  if (ParsePost(line, keys_)) {
    if (last_run_ == 0) Damaged(Unreadable(number));
    pending_.insert(pending_.end(), keys_.begin(), keys_.end());
    return;
  }
  const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
  if (!entry.is_object() || entry.empty()) Damaged(Unreadable(number));
  if (const auto run = entry.find("run"); run != entry.end()) {
    if (!run->is_number_integer() || run->get<std::int64_t>() <= last_run_ || entry.size() != 1) {
      Damaged(Unreadable(number));
    }
    BeginRun(run->get<std::int64_t>());
    return;
  }
  if (entry.size() == 1 && entry.contains("unkept")) {
    if (last_run_ == 0) Damaged(Unreadable(number));
    disputed_ = true;
    return;
  }
  const auto settle = entry.find("settle");
  const auto rest = entry.find("rest");
  if (last_run_ == 0 || settle == entry.end() || !settle->is_string() ||
      entry.size() != (rest == entry.end() ? 1u : 2u)) {
    Damaged(Unreadable(number));
  }
  TakeSettled(settle->get_ref<const std::string&>(), rest != entry.end(), number);
}

void RunSettling::BeginRun(std::int64_t run) {
  EndRun();
  last_run_ = run;
  if (first_run_ == 0) first_run_ = run;
}

void RunSettling::TakeSettled(std::string_view letters, bool rest, std::uint64_t number) {
  for (const char outcome : letters) {
    if (pending_.empty() || (outcome != kPosted && outcome != kDropped)) {
      Damaged(Unreadable(number));
    }
    if (outcome == kPosted) {
      kept_.Add(pending_.front());
      ++unrested_;
    }
    pending_.pop_front();
  }
  if (rest) {
    rested_postings_ += unrested_;
    unrested_ = 0;
  }
}

void RunSettling::EndRun() {
  if (last_run_ == 0) return;
  // What no rest settled, in its order: postings, then records never reached. The server's
  // count says how many of them it holds; a server that counts nothing leaves them uncertain.
  const std::int64_t in_target = Marked(last_run_) - rested_postings_;
  // The server counts fewer than the rests said it kept: it is not the store they spoke of.
  if (marks_ && in_target < 0) disputed_ = true;
  if (in_target > unrested_ + static_cast<std::int64_t>(pending_.size())) {
    Damaged("the server counts " + std::to_string(Marked(last_run_)) +
            " records posted by its run " + std::to_string(last_run_) +
            ", more than it names: its end is missing");
  }
  const std::int64_t held = std::clamp<std::int64_t>(in_target, 0, unrested_);
  kept_.MoveLast(static_cast<std::size_t>(unrested_ - held), marks_ ? nullptr : &uncertain_);
  std::int64_t index = unrested_;
  for (const KeyCounts::Key& key : pending_) {
    if (index++ < in_target) {
      kept_.Add(key);
    } else if (!marks_) {
      uncertain_.Add(key);
    }
  }
  pending_.clear();
  unrested_ = 0;
  rested_postings_ = 0;
}

void RunSettling::Finish() {
  EndRun();
  CheckEveryCountedRunIsNamed();
}

void RunSettling::CheckEveryCountedRunIsNamed() const {
  if (!marks_) return;
  for (const auto& [run, count] : *marks_) {
    if (count > 0 && run >= first_run_ && run > last_run_) {
      Damaged("the server counts " + std::to_string(count) + " records posted by run " +
              std::to_string(run) + ", which it does not name: its end is missing");
    }
  }
}

void Journal::Read(const RunMarks& server_marks, Mode mode, const std::string& head) {
  const std::optional<std::uintmax_t> size = JournalSize(path_, server_marks);
  if (!size) {
    run_ = HighestRun(server_marks) + 1;
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) Damaged("it cannot be opened");
  // A key takes more than 37 bytes of the file: room for every one without growing.
  kept_.Reserve(static_cast<std::size_t>(*size / 37));
  RunSettling settling(server_marks, kept_, uncertain_);
  const std::uintmax_t whole = ReadEntries(in, head, settling);
  settling.Finish();
  in.close();
  disputed_ = settling.Disputed();
  kept_.Seal();
  uncertain_.Seal();
  run_ = std::max(settling.LastRun(), HighestRun(server_marks)) + 1;
  // The cut entry goes, so that this run's entries begin on a line of their own.
  if (!mode.read_only && whole < *size) {
    std::error_code error;
    std::filesystem::resize_file(path_, whole, error);
    if (error) {
      throw JournalFailure("Cannot write the journal " + path_.string() + ": " + error.message());
    }
  }
}

}  // namespace migrate

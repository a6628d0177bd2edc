// The run's journal: opened for its target, records announced in batches ahead of posting, and
// each announcement settled.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "groupware/automation.h"
#include "migrate/export_run.h"

namespace migrate {
namespace {

// Records announced in the journal in one write: a write per record, between the store's own,
// would cost more than the record's posting.
constexpr std::size_t kBatch = 4096;

// A cheap print of a line, eight bytes a step: another line of the same length than the one the
// look-ahead announced matches it only by a 64-bit chance, so no line is hashed twice.
std::uint64_t Print(std::string_view line) {
  std::uint64_t print = 0x9e3779b97f4a7c15ull ^ line.size();
  const auto mix = [&print](std::uint64_t word) {
    print = (print ^ word) * 0xff51afd7ed558ccdull;
    print ^= print >> 32;
  };
  std::size_t at = 0;
  for (; at + 8 <= line.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  if (at < line.size()) std::memcpy(&tail, line.data() + at, line.size() - at);
  mix(tail);
  return print;
}

}  // namespace

RecordKey ExportRun::KeyOfLine(std::string_view folded_line) const {
  // The import reads the lines the look-ahead read before it, in the same order.
  const std::span<const RecordKey> ahead =
      journal_ ? journal_->Ahead() : std::span<const RecordKey>();
  if (!ahead.empty() && ahead.size() <= prints_.size() &&
      ahead.front().length == folded_line.size() &&
      prints_[prints_.size() - ahead.size()] == Print(folded_line)) {
    return ahead.front();
  }
  return KeyOf(folded_line);
}

void ExportRun::OpenJournal(const conversion::RunResult& run) {
  const bool proxied = run.calendar == conversion::RunResult::Calendar::kProxy;
  const std::string user = environment_.user ? environment_.user() : "";
  // The server as it knows itself, whatever path or name reached it; the dry run reaches none,
  // and asks the system for what the session would say.
  std::string server;
  if (!options_.dry_run && state_) server = groupware::ServerIdentity(state_->Session);
  if (server.empty() && environment_.identity) server = environment_.identity();
  if (server.empty() && environment_.system) server = environment_.system();
  const JournalTarget target{server, proxied ? "proxy " + proxy_ : "own calendar of " + user,
                             export_path_};
  const auto marks = [this](const std::string& name) -> RunMarks {
    if (options_.dry_run || !state_)
      return environment_.marks ? environment_.marks(name) : std::nullopt;
    return groupware::ServerMarks(state_->Session, name);
  };
  // A dry run writes nothing and keeps no run waiting.
  if (!options_.dry_run && !JournalFolder().empty()) {
    // The journals' folder first: where it cannot be made, that is the cause to tell, in the
    // dry run's words, not the lock's folder beside it that fails with it.
    std::error_code made;
    std::filesystem::create_directories(JournalFolder(), made);
    if (made) throw JournalFailure(NoNewJournalText(JournalFolder(), made.message()));
    lock_ = std::make_unique<TargetLock>(LockFolder(), Journal::NameOf(target));
  }
  journal_ = std::make_unique<Journal>(
      JournalFolder(), target, marks,
      Journal::Mode{options_.dry_run, options_.journal_lost || options_.again});
  // Counted by the server with the items it keeps, in their commits, for a run after a kill to
  // know how far this one got: nothing to tell it per record.
  if (!options_.dry_run && state_) {
    server_counts_ =
        groupware::CountServerPostings(state_->Session, journal_->MarkName(), journal_->Run());
  }
}

void ExportRun::Settle(bool posted) {
  if (settled_ || !journal_ || options_.dry_run) return;
  settled_ = true;
  if (posted) {
    journal_->Posted(key_);
  } else {
    journal_->Dropped(key_);
  }
}

// The next records of the folded file, this one first, announced before any is posted.
void ExportRun::Announce() {
  if (!ahead_open_) {
    ahead_open_ = true;
    // A failure to open is met as the look-ahead's failure to read.
    (void)ahead_.Open(conversion::FoldedFilePath(export_path_));
  }
  std::vector<RecordKey> keys;
  prints_.clear();
  std::string line;
  // The look-ahead starts at this record: those the import passed over unposted (done before)
  // are passed over here too, or each record after them would be announced alone.
  while (ahead_readable_ && ahead_records_ + 1 < records_taken_ && !ahead_.AtEnd() &&
         ahead_.ReadLine(line)) {
    if (line.size() >= conversion::kShortestRecord) ++ahead_records_;
  }
  while (ahead_readable_ && keys.size() < kBatch && !ahead_.AtEnd() && ahead_.ReadLine(line)) {
    if (line.size() < conversion::kShortestRecord) continue;
    ++ahead_records_;
    keys.push_back(KeyOf(line));
    prints_.push_back(Print(line));
  }
  if (ahead_.Failed()) {
    // The look-ahead's own failure: the import's reader meets its own, if any.
    ahead_readable_ = false;
  }
  if (keys.empty() || keys.front() != key_) {
    // The look-ahead lost its way: from here on each record is announced alone.
    ahead_readable_ = false;
    keys.assign(1, key_);
    prints_.clear();
  }
  journal_->Announce(std::move(keys));
}

}  // namespace migrate

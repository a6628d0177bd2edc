// Reading a journal: its runs' entries in order, each run settled against the server's count of
// its postings once the next begins. What is wrong with a journal is raised as a
// CommandError::Kind::kDamage, which the journal turns into its setting aside.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "migrate/journal.h"
#include "migrate/record_key.h"

namespace migrate {

[[noreturn]] void Damaged(const std::string& what);

class RunSettling {
 public:
  // Settled postings go to kept, those that may or may not be in the target to uncertain.
  RunSettling(const RunMarks& marks, KeyCounts& kept, KeyCounts& uncertain)
      : marks_(marks), kept_(kept), uncertain_(uncertain) {}

  // An entry after the head, its checksum taken off; number is its line.
  void Take(const std::string& entry, std::uint64_t number);
  // Every entry was taken.
  void Finish();

  // The server's count of a run's postings, or a run marked unkept, does not bear the journal out.
  [[nodiscard]] bool Disputed() const { return disputed_; }
  [[nodiscard]] std::int64_t LastRun() const { return last_run_; }

 private:
  void BeginRun(std::int64_t run);
  // What became of the announced records, in order; with rest, every posting so far is kept.
  void TakeSettled(std::string_view letters, bool rest, std::uint64_t number);
  // What no rest settled, as the server's count says.
  void EndRun();
  // A run the server counts postings of that the journal does not name: the journal's end is
  // missing.
  void CheckEveryCountedRunIsNamed() const;
  // The server's count for a run; what it counts of runs before this journal's first belongs to
  // an earlier journal, set aside.
  [[nodiscard]] std::int64_t Marked(std::int64_t run) const;

  const RunMarks& marks_;
  KeyCounts& kept_;
  KeyCounts& uncertain_;
  bool disputed_ = false;
  std::int64_t first_run_ = 0;
  std::int64_t last_run_ = 0;
  // The current run's announced records not yet settled. Its postings go to kept_ as they are
  // read, those since its last rest (the last unrested_ there) until the run's end says
  // otherwise: a run with few rests is never held twice.
  std::deque<KeyCounts::Key> pending_;
  std::int64_t unrested_ = 0;
  std::int64_t rested_postings_ = 0;
  std::vector<KeyCounts::Key> keys_;  // a post entry's, reused
};

// The last run the server counts postings of; 0 when none.
[[nodiscard]] std::int64_t HighestRun(const RunMarks& marks);

}  // namespace migrate

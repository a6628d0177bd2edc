// A run whose journal the target does not bear out, or a first run into a calendar that already
// holds items: the target is read, and exactly the records it lacks are posted.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "migrate/export_run.h"
#include "migrate/target_reading.h"

namespace migrate {

void ExportRun::SettleWithTarget(const conversion::RunResult& run) {
  if (options_.again || !environment_.targets) return;
  const bool disputed = journal_->Disputed();
  // A server that counts no run's postings cannot bear the journal out: only what it holds can.
  const bool counted = options_.dry_run
                           ? environment_.marks && environment_.marks(journal_->MarkName())
                           : server_counts_;
  if (!disputed && !journal_->Fresh() && counted) return;
  const bool proxied = run.calendar == conversion::RunResult::Calendar::kProxy;
  std::unique_ptr<TargetContents> target;
  try {
    target = environment_.targets(proxied ? proxy_ : "", options_.dry_run);
  } catch (const std::exception& error) {
    // A store a dry run finds missing holds nothing; one whose journal is in doubt must be read.
    if (!disputed) return;
    throw JournalFailure("Cannot read what the calendar holds: " + std::string(error.what()) +
                         ". Nothing was posted.");
  }
  if (target->Size() == 0 && !disputed && journal_->Fresh()) return;

  Ordinals ordinals;
  const bool names_copies = target->NamesCopies();
  std::vector<KeyCounts::Key> contents;  // each record's, where the target names copies
  std::uint64_t named = 0;
  std::uint64_t named_there = 0;
  std::uint64_t there = 0;
  there_.clear();
  try {
    RecordLines lines(export_path_, options_.dry_run);
    lines.ForEach([&](std::uint64_t, std::string_view line, const conversion::fieldtyp* record) {
      bool held = false;
      KeyCounts::Key key;
      if (record) {
        if (const auto content = target->ContentOf(*record)) {
          held = target->Find(*content, ordinals.Next(*content)) == Holding::kThere;
          key = KeyOf(*content).Counted();
        }
      }
      if (names_copies) contents.push_back(key);
      const bool is_named = journal_->TakeKept(KeyOf(line));
      named += is_named ? 1 : 0;
      named_there += is_named && held ? 1 : 0;
      there += held ? 1 : 0;
      there_.push_back(held);
    });
  } catch (const std::runtime_error& error) {
    throw JournalFailure(error.what());
  }
  // Every copy of a content the export holds more than once goes to the server, in order, so
  // that each gets its own name; the server answers the ones it holds.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (there_[i] && ordinals.Count(contents[i]) > 1) there_[i] = false;
  }
  settled_by_target_ = true;
  held_reason_ = target->HeldReason();
  const std::string name = target->Name();
  if (disputed && named > 0) {
    PrintError("the " + name + " holds " + Grouped(named_there) + " of the " + Grouped(named) +
               " records the journal names; posting the rest");
  } else if (there > 0) {
    PrintError("the " + name + " holds " + Grouped(there) + " of the " + Grouped(there_.size()) +
               " records of this export; posting the rest");
  }
}

}  // namespace migrate

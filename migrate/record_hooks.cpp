// The import loop's hooks: each record's line, posting, failure and its line in the report.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "groupware/automation.h"
#include "groupware/code_page.h"
#include "migrate/export_run.h"
#include "migrate/signals.h"

namespace migrate {
namespace {

constexpr std::size_t kAskForAnswers = 32;

}  // namespace

void ExportRun::Begin(const conversion::RunResult& run) {
  OpenJournal(run);
  SettleWithTarget(run);
  // The first take starts the server's keeping of answers.
  answers_later_ = !options_.dry_run && state_ && groupware::ServerAnswersLater(state_->Session);
  if (answers_later_) static_cast<void>(groupware::TakeItemAnswers(state_->Session));
  if (options_.dry_run) CheckJournalWritable();
  // Line numbers are for the report and for the messages of a run that goes on after a failure.
  numbered_ = !options_.report.empty() || options_.keep_going;
  if (numbered_) lines_.Open(export_path_);
  if (progress_.Shown()) {
    platform::TextReader counter;
    // A dry run has no folded file to count: the export is folded once more, block by block.
    platform::ByteFile export_again;
    conversion::ExportFold fold(export_again);
    // A failure is the count's alone: the import meets its own.
    if (options_.dry_run) {
      (void)export_again.OpenRead(export_path_);
      counter.OpenSource(fold.Blocks());
    } else {
      (void)counter.Open(conversion::FoldedFilePath(export_path_));
    }
    progress_.Start(CountRecordLines(counter));
  }
}

bool ExportRun::TakeLine(std::string_view folded_line, bool short_line) {
  // Between records, where a stop leaves nothing half done.
  if (StopSignal() != 0) throw Stopped{};
  // A report that cannot be written ends the run: it could no longer say what was posted.
  if (report_.Failed()) throw CommandError(CommandError::Kind::kReport, report_.Failure());
  if (numbered_) line_ = lines_.Take(folded_line);
  if (folded_line.empty()) return false;
  if (short_line) {
    Record({}, Outcome::kSkippedShort, "shorter than a record can be");
    return false;
  }
  const std::uint64_t index = records_taken_++;
  key_ = KeyOfLine(folded_line);
  settled_ = false;
  line_reported_ = false;
  if (settled_by_target_) {
    done_before_ = index < there_.size() && there_[index];
  } else {
    done_before_ = !options_.again && journal_->TakeKept(key_);
  }
  return true;
}

bool ExportRun::Post(conversion::ProgramState& state) {
  const conversion::fieldtyp& record = state.CurRecord;
  if (done_before_) {
    Settle(false);
    Record(record, Outcome::kSkippedDone,
           settled_by_target_ ? held_reason_ : "posted by an earlier run");
    return false;
  }
  if (options_.dry_run) {
    Check(record);
    Record(record, Outcome::kWouldPost);
    return true;
  }
  // The target was read: what it lacks is surely no second copy.
  const bool maybe_there =
      !settled_by_target_ && (journal_->TakeUncertain(key_) || journal_->Lost());
  if (!journal_->Announced(key_)) Announce();
  journal_->Posting();
  // PostToHV hands the notes over to the body and leaves the kind, date and subject as they
  // were: the report has no use for the notes.
  conversion::PostToHV(state);
  Settle(true);
  Record(record, maybe_there ? Outcome::kPostedAgain : Outcome::kPosted, "",
         answers_later_ ? groupware::LastItem(state.Session) : 0);
  // What a server that keeps no count can double after a kill is what it was told since its
  // last rest: a tenth of a second's postings. One that counts the run's items commits the
  // count with them, so nothing it holds is in doubt and its own commits are enough.
  if (!server_counts_ && Clock::now() - last_rest_ >= std::chrono::milliseconds(100)) {
    try {
      groupware::BringToRest(state.Session);
    } catch (const std::exception&) {
      // Going on, a refusal the server answers later is told on its own record's line only.
      if (!answers_later_ || !options_.keep_going) throw;
    }
    Rested();
  }
  return true;
}

bool ExportRun::Failed(const conversion::fieldtyp& record, const std::exception& error) {
  // The server kept nothing of a record whose parse or posting failed.
  Settle(false);
  const std::string reason = conversion::ErrorBoxText(error.what());
  // From a server that answers later, a failure after the record's own line (at a rest) is an
  // earlier item's, whose line says so once answered.
  if (!line_reported_ || !answers_later_) Record(record, Outcome::kFailed, reason);
  // A journal that cannot be written is no record's failure: it ends the run.
  if (!options_.keep_going || IsCommandError(error, CommandError::Kind::kJournal)) return false;
  Tell("line " + std::to_string(line_) + ": " + reason);
  return true;
}

void ExportRun::Record(const conversion::fieldtyp& record, Outcome outcome, std::string reason,
                       std::int64_t item) {
  if (outcome != Outcome::kSkippedShort) progress_.Step();
  RecordLine line{line_, "", "", "", outcome, std::move(reason)};
  // The record's texts are copied for a report only.
  if (!options_.report.empty()) {
    if (record.Kind != 0) line.kind = std::string(1, record.Kind);
    line.date = record.Date;
    line.subject = record.Subject;
  }
  AddLine(std::move(line), item);
}

void ExportRun::AddLine(RecordLine line, std::int64_t item) {
  line_reported_ = true;
  if (item == 0 && held_.empty()) {
    totals_.Count(line.outcome);
    report_.Add(line);
    reported_ = true;
    return;
  }
  held_.emplace_back(item, item != 0, std::move(line));
  // Answers come in groups (a store's commit, a window of puts): asked for now and then, not
  // once a record.
  if (held_.size() % kAskForAnswers == 0) ReleaseLines(false);
}

void ExportRun::ReleaseLines(bool rested) {
  if (held_.empty()) return;
  // Answered lines stay until the front is: the search for the next goes on from the last found,
  // as the puts are answered about in their order, or a group's answers would cost its square.
  auto from = held_.begin();
  for (const auto& answer : groupware::TakeItemAnswers(state_->Session)) {
    const auto awaited = [&answer](const HeldLine& line) { return line.item == answer.item; };
    auto held = std::find_if(from, held_.end(), awaited);
    if (held == held_.end()) {
      held = std::find_if(held_.begin(), from, awaited);
      if (held == from) continue;
    }
    from = held + 1;
    held->item = 0;
    using ItemOutcome = groupware::AnsweringObject::ItemOutcome;
    if (answer.outcome == ItemOutcome::kAlreadyThere) {
      held->line.outcome = Outcome::kSkippedDone;
      held->line.reason = "already on the server";
      ++on_the_server_;
    } else if (answer.outcome == ItemOutcome::kRefused) {
      held->line.outcome = Outcome::kFailed;
      held->line.reason = groupware::FromWide(answer.reason);
    } else {
      // The server made it anew: whatever the journal feared, this is no second copy.
      held->line.outcome = Outcome::kPosted;
    }
  }
  while (!held_.empty() && (rested || held_.front().item == 0)) {
    HeldLine& front = held_.front();
    if (front.item != 0) {
      front.line.outcome = Outcome::kFailed;
      front.line.reason = "the server did not answer";
    }
    // The journal has it posted: no later rest of this run may say it was kept.
    if (front.posted && front.line.outcome == Outcome::kFailed) {
      unkept_ = true;
      if (journal_) journal_->Unkept();
    }
    totals_.Count(front.line.outcome);
    report_.Add(front.line);
    reported_ = true;
    held_.pop_front();
  }
}

void ExportRun::Rested() {
  last_rest_ = Clock::now();
  ReleaseLines(true);
  if (journal_ && !unkept_) journal_->Rested();
}

}  // namespace migrate

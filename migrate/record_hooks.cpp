// The import loop's hooks: each record's line, posting, failure and its line in the report.
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "app/core/texts.h"
#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "migrate/signals.h"
#include "platform/file_error.h"

namespace migrate {

void ExportRun::Begin(const conversion::RunResult& run) {
  OpenJournal(run);
  if (options_.dry_run) CheckJournalWritable();
  // Line numbers are for the report and for the messages of a run that goes on after a failure.
  numbered_ = !options_.report.empty() || options_.keep_going;
  if (numbered_) lines_.Open(export_path_);
  if (progress_.Shown()) {
    platform::TextReader counter;
    // A dry run has no folded file to count: the export is folded once more, block by block.
    platform::ByteFile export_again;
    conversion::ExportFold fold(export_again);
    if (options_.dry_run) {
      export_again.OpenRead(export_path_);
      counter.OpenSource([&fold](std::span<const char>& block) {
        std::span<const std::uint8_t> bytes;
        const bool read = fold.Next(bytes);
        block = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        return read;
      });
    } else {
      counter.Open(conversion::FoldedFilePath(export_path_));
    }
    progress_.Start(CountRecordLines(counter));
    (void)platform::TakeFileError();
  }
}

bool ExportRun::TakeLine(std::string_view folded_line, bool short_line) {
  // Between records, where a stop leaves nothing half done.
  if (StopSignal() != 0) throw Stopped{};
  // A report that cannot be written ends the run: it could no longer say what was posted.
  if (report_.Failed()) throw ReportError(report_.Failure());
  if (numbered_) line_ = lines_.Take(folded_line);
  if (folded_line.empty()) return false;
  if (short_line) {
    Record({}, Outcome::kSkippedShort, "shorter than a record can be");
    return false;
  }
  key_ = KeyOfLine(folded_line);
  settled_ = false;
  done_before_ = !options_.again && journal_->TakeKept(key_);
  return true;
}

bool ExportRun::Post(conversion::ProgramState& state) {
  const conversion::fieldtyp& record = state.CurRecord;
  if (done_before_) {
    Settle(false);
    Record(record, Outcome::kSkippedDone, "posted by an earlier run");
    return false;
  }
  if (options_.dry_run) {
    Check(record);
    Record(record, Outcome::kWouldPost);
    return true;
  }
  const bool maybe_there = journal_->TakeUncertain(key_) || journal_->Lost();
  if (!journal_->Announced(key_)) Announce();
  journal_->Posting();
  // PostToHV hands the notes over to the body and leaves the kind, date and subject as they
  // were: the report has no use for the notes.
  conversion::PostToHV(state);
  Settle(true);
  Record(record, maybe_there ? Outcome::kPostedAgain : Outcome::kPosted);
  // What a server that keeps no count can double after a kill is what it was told since its
  // last rest: a tenth of a second's postings. One that counts the run's items commits the
  // count with them, so nothing it holds is in doubt and its own commits are enough.
  if (!server_counts_ && Clock::now() - last_rest_ >= std::chrono::milliseconds(100)) {
    groupware::BringToRest(state.Session);
    Rested();
  }
  return true;
}

bool ExportRun::Failed(const conversion::fieldtyp& record, const std::exception& error) {
  // The server kept nothing of a record whose parse or posting failed.
  Settle(false);
  const std::string reason = app::core::ErrorBoxText(error.what());
  Record(record, Outcome::kFailed, reason);
  // A journal that cannot be written is no record's failure: it ends the run.
  if (!options_.keep_going || dynamic_cast<const JournalError*>(&error)) return false;
  Tell("line " + std::to_string(line_) + ": " + reason);
  return true;
}

void ExportRun::Record(const conversion::fieldtyp& record, Outcome outcome, std::string reason) {
  totals_.Count(outcome);
  reported_ = true;
  if (outcome != Outcome::kSkippedShort) progress_.Step();
  // The record's texts are copied for a report only.
  if (options_.report.empty()) return;
  std::string kind = record.Kind == 0 ? "" : std::string(1, record.Kind);
  report_.Add({line_, std::move(kind), record.Date, record.Subject, outcome, std::move(reason)});
}

}  // namespace migrate

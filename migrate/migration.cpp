#include "migrate/migration.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/core/texts.h"
#include "conversion/steps.h"
#include "groupware/automation.h"
#include "migrate/journal.h"
#include "migrate/plan.h"
#include "migrate/progress.h"
#include "migrate/report.h"
#include "platform/byte_file.h"
#include "platform/file_error.h"
#include "platform/text_reader.h"

namespace migrate {
namespace {

using Clock = std::chrono::steady_clock;
using conversion::MessageKind;

// Records announced in the journal in one write: a write per record, between the store's own,
// would cost more than the record's posting.
constexpr std::size_t kBatch = 4096;

// A record the groupware system would refuse, found by the dry run's checks.
class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void PrintLine(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

void PrintError(std::string_view text) { PrintLine(stderr, text); }

std::string FullPath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, ignored);
  return full.empty() ? path : full.string();
}

std::uint64_t CountRecordLines(platform::TextReader& reader) {
  std::uint64_t count = 0;
  std::string line;
  while (!reader.AtEnd() && reader.ReadLine(line))
    count += line.size() >= conversion::kShortestRecord;
  reader.Close();
  return count;
}

// One export into one target: the engine's run (or, for a dry run, its fold and parse) with
// this object as the window and as the import loop's hooks.
class ExportRun final : public conversion::ConversionUi, public conversion::RecordHooks {
 public:
  ExportRun(const Options& options, const Environment& environment, Report& report,
            const std::string& export_path, const std::string& proxy)
      : options_(options),
        environment_(environment),
        report_(report),
        export_path_(export_path),
        proxy_(proxy),
        progress_(!options.quiet && StandardErrorIsTerminal()) {}

  // Runs it; false when the run failed or could not start.
  bool Run(conversion::ProgramState& state);
  [[nodiscard]] const Totals& Counts() const { return totals_; }

  // The window's part.
  std::string FileBoxText() override { return export_path_; }
  std::string ProxyBoxText() override { return proxy_; }
  void ShowBusy(std::string_view) override {
    // An error box before the stages begin that did not end the run was the proxy's fallback.
    if (error_before_stages_) fell_back_ = true;
    error_before_stages_ = false;
    stages_begun_ = true;
  }
  void ShowIdle(std::string_view) override {}
  void ProcessMessages() override {}
  void ShowMessage(MessageKind kind, std::string_view text) override;
  void CloseWindow() override {}

  // The import loop's.
  bool TakeLine(std::string_view folded_line, bool short_line) override;
  bool Post(conversion::ProgramState& state) override;
  bool Failed(const conversion::fieldtyp& record, const std::exception& error) override;

 private:
  bool RunDry(conversion::ProgramState& state);
  void Check(const conversion::fieldtyp& record) const;
  void CheckDate(const std::string& text) const;
  void OpenJournal();
  void Rested() {
    last_rest_ = Clock::now();
    if (journal_) journal_->Rested();
  }
  void Announce();
  // The record's announcement in the journal is settled: posted, or not to be.
  void Settle(bool posted) {
    if (settled_ || !journal_ || options_.dry_run) return;
    settled_ = true;
    if (posted) {
      journal_->Posted(key_);
    } else {
      journal_->Dropped(key_);
    }
  }
  void Record(const conversion::fieldtyp& record, Outcome outcome, std::string reason = "");
  void CountLineEnds(std::string_view folded_line);

  const Options& options_;
  const Environment& environment_;
  Report& report_;
  std::string export_path_;
  std::string proxy_;
  Progress progress_;
  std::optional<std::string> folded_;  // a dry run's folded export
  std::unique_ptr<Journal> journal_;
  Totals totals_;
  bool error_before_stages_ = false;
  bool stages_begun_ = false;
  bool fell_back_ = false;
  bool failed_ = false;
  bool first_line_ = true;
  // The folded file read ahead of the import, for the keys of the records to announce.
  platform::TextReader ahead_;
  bool ahead_open_ = false;
  bool ahead_readable_ = true;
  // The export read again beside the folded lines, to count its own line ends: a mark in a
  // folded line is a line break only where the export has none of its own.
  platform::ByteFile export_again_;
  std::uint64_t next_line_ = 1;
  std::uint64_t line_ = 0;
  std::string key_;
  bool done_before_ = false;
  bool settled_ = true;  // the record's announcement, if any, is settled
  Clock::time_point last_rest_ = Clock::now();
};

void ExportRun::ShowMessage(MessageKind kind, std::string_view text) {
  // Every box of a run comes after the server was brought to rest.
  Rested();
  if (kind == MessageKind::kInformation) {
    PrintLine(stdout, text);
    return;
  }
  PrintError(text);
  if (stages_begun_) {
    failed_ = true;
  } else {
    error_before_stages_ = true;
  }
}

void ExportRun::OpenJournal() {
  const bool proxied = !proxy_.empty() && !fell_back_;
  const std::string user = environment_.user ? environment_.user() : "";
  JournalTarget target{FullPath(export_path_),
                       proxied ? "proxy " + proxy_ : "own calendar of " + user,
                       environment_.system ? environment_.system() : ""};
  journal_ = std::make_unique<Journal>(JournalFolder(), target, options_.dry_run);
}

bool ExportRun::TakeLine(std::string_view folded_line, bool short_line) {
  if (first_line_) {
    first_line_ = false;
    OpenJournal();
    export_again_.OpenRead(export_path_);
    if (progress_.Shown()) {
      platform::TextReader counter;
      if (folded_) {
        counter.OpenBytes(*folded_);
      } else {
        counter.Open(conversion::FoldedFilePath(export_path_));
      }
      progress_.Start(CountRecordLines(counter));
      (void)platform::TakeFileError();
    }
  }
  line_ = next_line_;
  CountLineEnds(folded_line);
  if (folded_line.empty()) return false;
  if (short_line) {
    Record({}, Outcome::kSkippedShort, "shorter than a record can be");
    return false;
  }
  key_ = RecordKey(folded_line);
  settled_ = false;
  done_before_ = !options_.again && journal_->TakeKept(key_);
  return true;
}

void ExportRun::CountLineEnds(std::string_view folded_line) {
  constexpr auto kCR = static_cast<std::uint8_t>('\r'), kLF = static_cast<std::uint8_t>('\n');
  const auto mark = static_cast<std::uint8_t>(conversion::BreakMark);
  std::uint8_t byte = 0;
  // A CR takes the LF after it, as a line end of the export and inside a field alike.
  const auto line_end = [this, &byte] {
    ++next_line_;
    if (byte != kCR || export_again_.AtEnd()) return;
    const std::span<const std::uint8_t> ahead = export_again_.ReadAhead();
    if (!ahead.empty() && ahead.front() == kLF) export_again_.Consume(1);
  };
  // The bytes between marks are the export's own, one for one: passed over in blocks.
  const auto skip = [this](std::size_t count) {
    while (count > 0) {
      const std::span<const std::uint8_t> ahead = export_again_.ReadAhead();
      if (ahead.empty()) return false;
      const std::size_t taken = std::min(count, ahead.size());
      export_again_.Consume(taken);
      count -= taken;
    }
    return true;
  };
  bool readable = export_again_.IsOpen();
  for (std::size_t at = 0; at < folded_line.size(); ++at) {
    const std::size_t mark_at =
        std::min(folded_line.find(static_cast<char>(mark), at), folded_line.size());
    readable = readable && skip(mark_at - at);
    at = mark_at;
    if (at == folded_line.size()) break;
    if (readable && !export_again_.ReadByte(byte)) readable = false;
    if (!readable) {
      ++next_line_;  // the best guess left
    } else if (byte != mark) {
      line_end();
    }
  }
  if (readable && export_again_.ReadByte(byte) && (byte == kCR || byte == kLF)) {
    line_end();
  } else {
    ++next_line_;
  }
  // A failure here (the end of the export, too) is this count's alone: no step of the run is
  // to find it pending.
  (void)platform::TakeFileError();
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
  const bool maybe_there = journal_->TakeUncertain(key_);
  if (!journal_->Announced(key_)) Announce();
  // PostToHV hands the notes over to the body: the report has no use for them.
  std::string kind(1, record.Kind), date = record.Date, subject = record.Subject;
  conversion::PostToHV(state);
  Settle(true);
  RecordLine line{line_,
                  std::move(kind),
                  std::move(date),
                  std::move(subject),
                  maybe_there ? Outcome::kPostedAgain : Outcome::kPosted,
                  ""};
  totals_.Count(line.outcome);
  report_.Add(line);
  progress_.Step();
  if (Clock::now() - last_rest_ >= std::chrono::seconds(1)) {
    groupware::BringToRest(state.Session);
    Rested();
  }
  return true;
}

// The next records of the folded file, this one first, announced before any is posted.
void ExportRun::Announce() {
  if (!ahead_open_) {
    ahead_open_ = true;
    ahead_.Open(conversion::FoldedFilePath(export_path_));
  }
  std::vector<std::string> keys;
  std::string line;
  while (ahead_readable_ && keys.size() < kBatch && !ahead_.AtEnd() && ahead_.ReadLine(line)) {
    if (line.size() < conversion::kShortestRecord) continue;
    keys.push_back(RecordKey(line));
  }
  if (ahead_.Failed()) {
    // The look-ahead's own failure: the import's reader meets its own, if any.
    ahead_readable_ = false;
    (void)platform::TakeFileError();
  }
  if (keys.empty() || keys.front() != key_) {
    // The look-ahead lost its way: from here on each record is announced alone.
    ahead_readable_ = false;
    keys.assign(1, key_);
  }
  journal_->Announce(std::move(keys));
}

bool ExportRun::Failed(const conversion::fieldtyp& record, const std::exception& error) {
  // The server kept nothing of a record whose parse or posting failed.
  Settle(false);
  const std::string reason = app::core::ErrorBoxText(error.what());
  Record(record, Outcome::kFailed, reason);
  if (!options_.keep_going) return false;
  PrintError("line " + std::to_string(line_) + ": " + reason);
  return true;
}

void ExportRun::Record(const conversion::fieldtyp& record, Outcome outcome, std::string reason) {
  totals_.Count(outcome);
  const std::string kind = record.Kind == 0 ? "" : std::string(1, record.Kind);
  report_.Add({line_, kind, record.Date, record.Subject, outcome, std::move(reason)});
  if (outcome != Outcome::kSkippedShort) progress_.Step();
}

// What the groupware system is known to refuse, found before anything is posted; the century
// rule's conversion was checked by the parser already.
void ExportRun::Check(const conversion::fieldtyp& record) const {
  const char kind = record.Kind;
  // An unknown kind makes no item, and the first put then fails for want of one.
  if (kind != 'A' && kind != 'N' && kind != 'T') throw groupware::NotAnObjectError();
  CheckDate(record.Date + " " + record.StartTime);
  if (kind == 'A' || kind == 'T') CheckDate(record.Date + " " + record.EndTime);
}

void ExportRun::CheckDate(const std::string& text) const {
  if (environment_.date_rule && !environment_.date_rule(text)) {
    throw CheckFailure("Not a valid date: " + text);
  }
}

bool ExportRun::Run(conversion::ProgramState& state) {
  if (options_.dry_run) return RunDry(state);
  try {
    conversion::ConvertFile(state, *this, this);
  } catch (const std::exception& error) {
    // The engine brought the server to rest before letting the error go: what was posted
    // before it is kept.
    try {
      groupware::BringToRest(state.Session);
      Rested();
    } catch (const std::exception&) {
    }
    PrintError(app::core::ErrorBoxText(error.what()));
    failed_ = true;
  }
  if (journal_) journal_->Withdraw();
  progress_.Finish();
  // An error box that ended the run before its stages (the export, the login).
  if (error_before_stages_) failed_ = true;
  return !failed_ && totals_.failed == 0;
}

// Everything up to posting, with nothing written and no server reached: the export folded in
// memory by the folding pass's own rule, then the import's loop with checks for posting.
bool ExportRun::RunDry(conversion::ProgramState& state) {
  stages_begun_ = true;
  platform::ClearFileError();
  platform::ByteFile input;
  input.OpenRead(export_path_);
  if (platform::TakeFileError() != 0) {
    PrintError("Unable to open file.");
    return false;
  }
  std::string folded;
  conversion::FoldState fold;
  while (!input.AtEnd()) {
    std::span<const std::uint8_t> block = input.ReadAhead();
    if (block.empty()) break;
    const std::size_t at = folded.size();
    folded.resize(at + block.size());
    folded.resize(at + conversion::FoldBlock(block, fold,
                                             reinterpret_cast<std::uint8_t*>(folded.data() + at)));
    input.Consume(block.size());
  }
  input.Close();
  if (const int failure = platform::TakeFileError(); failure != 0) {
    PrintError("Conversion failed: " + platform::FileErrorText(failure) + ".");
    return false;
  }
  if (progress_.Shown()) folded_ = folded;
  platform::TextReader reader;
  reader.OpenBytes(std::move(folded));
  std::uint64_t count = 0;
  try {
    count = conversion::ImportRecords(state, reader, this);
  } catch (const std::exception& error) {
    PrintError(app::core::ErrorBoxText(error.what()));
    failed_ = true;
  }
  progress_.Finish();
  if (!failed_) {
    PrintLine(stdout, "Dry run completed. " + std::to_string(count) + " items would be converted.");
  }
  return !failed_ && totals_.failed == 0;
}

}  // namespace

int Migrate(const Options& options, const Environment& environment) {
  const Clock::time_point start = Clock::now();
  std::optional<Report> report;
  std::vector<PlanRow> rows;
  try {
    report.emplace(options.report);
    if (options.plan.empty()) {
      rows.push_back({options.export_path, options.proxy});
    } else {
      rows = ReadPlan(options.plan);
    }
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }

  bool all_well = true;
  Totals totals;
  {
    // As the window's: one state for every run, released before the library shuts down.
    conversion::ProgramState state;
    for (const PlanRow& row : rows) {
      if (!options.plan.empty()) report->SetExport(row.export_path);
      ExportRun run(options, environment, *report, row.export_path, row.proxy);
      bool well = false;
      try {
        well = run.Run(state);
      } catch (const JournalError& error) {
        PrintError(error.what());
      }
      all_well = all_well && well;
      totals += run.Counts();
      if (!options.plan.empty()) {
        const Totals& row_totals = run.Counts();
        PrintLine(stdout, row.export_path + (row.proxy.empty() ? "" : " -> " + row.proxy) + ": " +
                              (well ? "done" : "FAILED") + ", " +
                              std::to_string(row_totals.posted) + " posted, " +
                              std::to_string(row_totals.skipped) + " skipped, " +
                              std::to_string(row_totals.failed) + " failed");
      }
    }
  }
  report->SetExport(std::nullopt);
  report->Summary(totals, std::chrono::duration<double>(Clock::now() - start).count());
  return all_well ? 0 : 1;
}

}  // namespace migrate

// One export into one target: the engine's run (or, for a dry run, the same run without
// posting) with one object as the window and as the import loop's hooks. Its parts live one
// job to a file: the window (window_adapter.cpp), the hooks (record_hooks.cpp), the journal's
// batches (journal_batch.cpp), the line count (line_count.cpp) and the dry run's checks
// (dry_run.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/steps.h"
#include "migrate/journal.h"
#include "migrate/line_count.h"
#include "migrate/migration.h"
#include "migrate/progress.h"
#include "migrate/report.h"
#include "migrate/target_lock.h"
#include "platform/text_reader.h"

namespace migrate {

using Clock = std::chrono::steady_clock;

// A line of text, flushed, once the progress line is cleared.
void PrintLine(std::FILE* to, std::string_view text);
// A message on standard error, after the program's name.
void PrintError(std::string_view text);
// Where lines of information go: standard output, unless the report is written there.
[[nodiscard]] std::FILE* InformationStream(const Options& options);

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
  // A stop signal ended the run between two records.
  [[nodiscard]] bool Interrupted() const { return interrupted_; }
  // An error of this run, on standard error; the last is the reason it ended.
  void Tell(std::string_view text);
  [[nodiscard]] const std::string& LastError() const { return last_error_; }
  // Any record of the export reached the report.
  [[nodiscard]] bool Reported() const { return reported_; }
  // The report failed: the command goes no further.
  [[nodiscard]] bool ReportFailed() const { return report_failed_; }

  // The window's part.
  std::string FileBoxText() override { return export_path_; }
  std::string ProxyBoxText() override;
  void ShowBusy(std::string_view) override {}
  void ShowIdle(std::string_view) override {}
  void ProcessMessages() override {}
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override;
  void CloseWindow() override {}
  void ShowNote(std::string_view text) override;

  // The import loop's.
  bool CheckTarget(std::string_view proxy) override;
  void Begin(const conversion::RunResult& run) override;
  bool TakeLine(std::string_view folded_line, bool short_line) override;
  bool Post(conversion::ProgramState& state) override;
  bool Failed(const conversion::fieldtyp& record, const std::exception& error) override;

 private:
  void Check(const conversion::fieldtyp& record) const;
  void CheckDate(const std::string& text) const;
  void OpenJournal(const conversion::RunResult& run);
  // Where the journal cannot be trusted, or a first run meets a calendar that holds items,
  // what the target holds decides which records are posted.
  void SettleWithTarget(const conversion::RunResult& run);
  void CheckJournalWritable() const;
  // The server came to rest: every item it was given is answered.
  void Rested();
  void Announce();
  // The record's key: the look-ahead's when the line is the next it announced, else hashed.
  [[nodiscard]] RecordKey KeyOfLine(std::string_view folded_line) const;
  // The record's announcement in the journal is settled: posted, or not to be.
  void Settle(bool posted);
  // Its line in the totals and the report; item is the server's answer it awaits, 0 for none.
  void Record(const conversion::fieldtyp& record, Outcome outcome, std::string reason = "",
              std::int64_t item = 0);
  // The record's line, held while lines before it are, or while its item awaits its answer.
  void AddLine(RecordLine line, std::int64_t item = 0);
  // The lines whose answers came, in order; after a rest, every one held.
  void ReleaseLines(bool rested);

  const Options& options_;
  conversion::ProgramState* state_ = nullptr;  // the run's, while it runs
  const Environment& environment_;
  Report& report_;
  std::string export_path_;
  std::string proxy_;
  Progress progress_;
  // Held from before the journal is read to the run's end: one run per target at a time.
  std::unique_ptr<TargetLock> lock_;
  std::unique_ptr<Journal> journal_;
  Totals totals_;
  std::uint64_t on_the_server_ = 0;  // items a server said it held already
  bool failed_ = false;
  bool interrupted_ = false;
  std::string last_error_;
  bool reported_ = false;
  bool report_failed_ = false;
  // The engine went past opening the export: it asks for the proxy box, or notes a failed
  // log-on, only once the export is open.
  bool export_opened_ = false;
  // The folded file read ahead of the import, for the keys of the records to announce.
  platform::TextReader ahead_;
  bool ahead_open_ = false;
  bool ahead_readable_ = true;
  LineCounter lines_;
  bool numbered_ = false;  // line_ is counted
  std::uint64_t line_ = 0;
  RecordKey key_;
  std::uint64_t records_taken_ = 0;  // record lines the import took, this one included
  std::uint64_t ahead_records_ = 0;  // record lines the look-ahead read
  // Settled by reading the target: whether it holds each record, by its place in the export.
  bool settled_by_target_ = false;
  std::vector<bool> there_;
  std::string held_reason_;
  // A print of each record of the last announcement, in its order (empty when it had one record
  // the look-ahead did not read).
  std::vector<std::uint64_t> prints_;
  bool done_before_ = false;
  bool settled_ = true;         // the record's announcement, if any, is settled
  bool server_counts_ = false;  // the server counts this run's items with them
  Clock::time_point last_rest_ = Clock::now();
  bool line_reported_ = false;  // the record's line is in the report, or held for it
  // A server that answers items after they are posted: each posted record's line waits for its
  // answer, and the lines after it with it, so the report keeps its order.
  struct HeldLine {
    std::int64_t item = 0;  // the answer awaited; 0 once answered, or when none is
    bool posted = false;
    RecordLine line;
  };
  bool answers_later_ = false;
  std::deque<HeldLine> held_;
  // A posting of this run was not kept: the journal's rests would say it was.
  bool unkept_ = false;
};

}  // namespace migrate

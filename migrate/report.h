// The report: one JSON object per record line of the export, in order, then a summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "migrate/error.h"
#include "platform/replaced_file.h"

namespace migrate {

enum class Outcome {
  kPosted,
  kPostedAgain,
  kWouldPost,
  kSkippedShort,
  kSkippedDone,
  kFailed,
  // What --verify found of a record in the target.
  kThere,
  kMissing,
  kExtraCopies,
  kChanged,
};

[[nodiscard]] std::string_view OutcomeName(Outcome outcome);

struct RecordLine {
  std::uint64_t line = 0;  // where the record starts in the export, from 1
  std::string kind;
  std::string date;
  std::string subject;
  Outcome outcome = Outcome::kPosted;
  std::string reason;  // for a failure or a skip
};

struct Totals {
  std::uint64_t posted = 0;  // posted, posted again, or (in a dry run) would be posted
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  // --verify's.
  std::uint64_t there = 0;
  std::uint64_t missing = 0;
  std::uint64_t extra_copies = 0;
  std::uint64_t changed = 0;
  void Count(Outcome outcome);
  Totals& operator+=(const Totals& other);
};

// Texts are 8-bit in the system code page; the report holds them as UTF-8. A report file is
// written beside its name and put in place whole by Finish; standard output is written as the
// run goes.
class Report {
 public:
  // No file: nothing is written. "-": standard output. Raises a CommandError::Kind::kReport when
  // the file cannot be begun (a folder, a link or a device at its name, a folder that takes no
  // file).
  explicit Report(const std::string& file);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Records of a plan's row carry their export.
  void SetExport(std::optional<std::string> export_path) { export_ = std::move(export_path); }
  // Never raises: a failure is kept for Failure and Finish.
  void Add(const RecordLine& record);
  // A plan's row that failed before any record of its export: its export and why.
  void AddRowFailure(const std::string& reason);
  // interrupted: a stop signal ended the run.
  void Summary(const Totals& totals, double seconds, bool interrupted = false);
  // --verify's summary: how many records it found of each kind.
  void VerifySummary(const Totals& totals, double seconds);
  // Why the report is failing, naming it; empty while it is not.
  [[nodiscard]] std::string Failure();
  [[nodiscard]] bool Failed() {
    return to_output_ ? output_error_ != 0 || std::ferror(stdout) != 0 : file_.Error().Failed();
  }
  // Puts the file in place; raises a kReport error when any write failed (the old file, if any,
  // stays as it was).
  void Finish();

 private:
  void Write(const std::string& line);
  void Flush();
  [[nodiscard]] std::string Text(int code) const;

  std::string name_;
  bool to_output_ = false;
  platform::ReplacedFile file_;
  std::string buffer_;
  int output_error_ = 0;
  std::optional<std::string> export_;
  std::string line_;  // the object being written, its buffer kept from one record to the next
};

// 8-bit text of the system code page as UTF-8.
[[nodiscard]] std::string ToUtf8(std::string_view text);

}  // namespace migrate

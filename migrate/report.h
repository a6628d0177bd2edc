// The report: one JSON object per record line of the export, in order, then a summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace migrate {

enum class Outcome { kPosted, kPostedAgain, kWouldPost, kSkippedShort, kSkippedDone, kFailed };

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
  void Count(Outcome outcome);
  Totals& operator+=(const Totals& other);
};

// Texts are 8-bit in the system code page; the report holds them as UTF-8.
class Report {
 public:
  // No file: nothing is written. "-": standard output.
  explicit Report(const std::string& file);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Records of a plan's row carry their export.
  void SetExport(std::optional<std::string> export_path) { export_ = std::move(export_path); }
  void Add(const RecordLine& record);
  // interrupted: a stop signal ended the run.
  void Summary(const Totals& totals, double seconds, bool interrupted = false);

 private:
  void Write(const std::string& line);

  std::FILE* file_ = nullptr;
  bool own_file_ = false;
  std::optional<std::string> export_;
  std::string line_;  // the object being written, its buffer kept from one record to the next
};

// 8-bit text of the system code page as UTF-8.
[[nodiscard]] std::string ToUtf8(std::string_view text);

}  // namespace migrate

/*
 * Writes the run's report as JSON lines to a file, to standard output or nowhere, and names and
 * totals each record's outcome. Add and AddRowFailure build each object by hand in a reused line
 * buffer. Write gathers lines up to a block, and Flush hands them to stdout or to the temporary
 * file. Summary and VerifySummary add the closing object and flush. Finish commits the file in
 * place, or raises the error kept from standard output. Failure and Failed report a write error at
 * any point without raising.
 */
#include "migrate/report.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "groupware/code_page.h"
#include "interchange/json_string.h"
#include "interchange/utf8.h"
#include "platform/file_error.h"

namespace migrate {

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosted:
      return "posted";
    case Outcome::kPostedAgain:
      return "posted-again";
    case Outcome::kWouldPost:
      return "would-post";
    case Outcome::kSkippedShort:
      return "skipped-short";
    case Outcome::kSkippedDone:
      return "skipped-done";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kThere:
      return "there";
    case Outcome::kMissing:
      return "missing";
    case Outcome::kExtraCopies:
      return "extra-copies";
    case Outcome::kChanged:
      return "changed";
  }
  // Reached only for a value outside the enumerators, which is then named as a failure.
  return "failed";
}

void Totals::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosted:
    case Outcome::kPostedAgain:
    case Outcome::kWouldPost:
      // The three posting outcomes share one total, so a dry run's summary counts as posted what
      // it would post.
      ++posted;
      break;
    case Outcome::kSkippedShort:
    case Outcome::kSkippedDone:
      ++skipped;
      break;
    case Outcome::kFailed:
      ++failed;
      break;
    case Outcome::kThere:
      ++there;
      break;
    case Outcome::kMissing:
      ++missing;
      break;
    case Outcome::kExtraCopies:
      ++extra_copies;
      break;
    case Outcome::kChanged:
      ++changed;
      break;
  }
}

Totals& Totals::operator+=(const Totals& other) {
  posted += other.posted;
  skipped += other.skipped;
  failed += other.failed;
  there += other.there;
  missing += other.missing;
  extra_copies += other.extra_copies;
  changed += other.changed;
  return *this;
}

std::string ToUtf8(std::string_view text) {
  bool ascii = true;
  // Pure ASCII is returned unchanged and never goes through the code page conversion.
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  return interchange::ToUtf8(groupware::ToWide(text));
}

namespace {

// What the report gathers before it hands it on: writes a record at a time would cost more
// than the record's own bookkeeping.
constexpr std::size_t kReportBlock = std::size_t{1} << 16;

// What the report's temporary name says it is.
constexpr char kTemporaryTag[] = "morvane-migrate";

}  // namespace

Report::Report(const std::string& file) : name_(file) {
  // An empty name writes nothing: every other member returns at once on it.
  if (file.empty()) return;
  if (file == "-") {
    to_output_ = true;
    return;
  }
  // What runs killed before their end left beside it: nothing else would ever remove them.
  platform::ReplacedFile::RemoveStale(file, kTemporaryTag);
  if (const platform::FileError error = file_.Open(file, kTemporaryTag); error.Failed()) {
    throw CommandError(CommandError::Kind::kReport, Text(error.code()));
  }
}

std::string Report::Text(int code) const {
  const std::string name = to_output_ ? "on standard output" : name_;
  return "Cannot write the report " + name + ": " + platform::FileErrorText(code);
}

std::string Report::Failure() {
  // A stream error that Flush did not catch is kept here too. When errno is 0 it is kept as EIO,
  // so that the code is never 0 on a failure.
  if (to_output_ && output_error_ == 0 && std::ferror(stdout)) output_error_ = errno ? errno : EIO;
  const int code = to_output_ ? output_error_ : file_.Error().code();
  return code == 0 ? "" : Text(code);
}

void Report::Flush() {
  if (buffer_.empty()) return;
  if (to_output_) {
    // After the first failure on standard output, later blocks are dropped rather than written,
    // yet the buffer is still cleared.
    if (output_error_ == 0 &&
        (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size() ||
         std::fflush(stdout) != 0)) {
      output_error_ = errno ? errno : EIO;
    }
  } else {
    file_.Write(buffer_);
  }
  buffer_.clear();
}

void Report::Finish() {
  if (name_.empty()) return;
  // The last partial block must be written before the commit, or it would be lost.
  Flush();
  if (to_output_) {
    if (const std::string failure = Failure(); !failure.empty())
      throw CommandError(CommandError::Kind::kReport, failure);
    return;
  }
  if (const platform::FileError error = file_.Commit(); error.Failed()) {
    throw CommandError(CommandError::Kind::kReport, Text(error.code()));
  }
}

namespace {

// A field of 8-bit text: most is ASCII, and goes in as it is.
void AppendField(std::string& out, std::string_view name, std::string_view text) {
  // A comma is added unless the object just opened or one already ends it. Add therefore appends
  // its own comma after "export", since "line" is written without AppendField.
  if (out.back() != '{' && out.back() != ',') out += ',';
  out += '"';
  out += name;
  out += "\":";
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    interchange::AppendJsonString(out, text);
  } else {
    interchange::AppendJsonString(out, ToUtf8(text));
  }
}

}  // namespace

// One object per record, written by hand: a JSON value per record costs more than the record's
// own bookkeeping.
void Report::Add(const RecordLine& record) {
  // line_ keeps its capacity from one record to the next, so most records need no allocation.
  if (name_.empty()) return;
  line_.clear();
  line_ += '{';
  if (export_) {
    AppendField(line_, "export", *export_);
    line_ += ',';
  }
  line_.append("\"line\":");
  line_ += std::to_string(record.line);
  AppendField(line_, "kind", record.kind);
  AppendField(line_, "date", record.date);
  AppendField(line_, "subject", record.subject);
  AppendField(line_, "outcome", OutcomeName(record.outcome));
  // The reason appears only when it is non-empty, which posted records normally are.
  if (!record.reason.empty()) AppendField(line_, "reason", record.reason);
  line_ += '}';
  Write(line_);
}

void Report::AddRowFailure(const std::string& reason) {
  if (name_.empty()) return;
  line_.clear();
  line_ += '{';
  if (export_) AppendField(line_, "export", *export_);
  AppendField(line_, "outcome", OutcomeName(Outcome::kFailed));
  AppendField(line_, "reason", reason);
  line_ += '}';
  Write(line_);
}

void Report::Summary(const Totals& totals, double seconds, bool interrupted) {
  if (name_.empty()) return;
  nlohmann::ordered_json object;
  // Only the import's totals are written here; the verify totals go to VerifySummary.
  object["posted"] = totals.posted;
  object["skipped"] = totals.skipped;
  object["failed"] = totals.failed;
  object["seconds"] = seconds;
  if (interrupted) object["interrupted"] = true;
  Write(object.dump());
  // Flushed at once, so the summary reaches standard output without waiting for a full block or
  // for Finish.
  Flush();
}

void Report::VerifySummary(const Totals& totals, double seconds) {
  if (name_.empty()) return;
  nlohmann::ordered_json object;
  object["there"] = totals.there;
  object["missing"] = totals.missing;
  object["extra-copies"] = totals.extra_copies;
  object["changed"] = totals.changed;
  object["seconds"] = seconds;
  Write(object.dump());
  Flush();
}

void Report::Write(const std::string& line) {
  buffer_ += line;
  buffer_ += '\n';
  // Lines are handed on in blocks of about 64 KiB. A block can run past that by at most one line,
  // because the check follows the append.
  if (buffer_.size() >= kReportBlock) Flush();
}

}  // namespace migrate

#include "migrate/report.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "groupware/code_page.h"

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
  }
  return "failed";
}

void Totals::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPosted:
    case Outcome::kPostedAgain:
    case Outcome::kWouldPost:
      ++posted;
      break;
    case Outcome::kSkippedShort:
    case Outcome::kSkippedDone:
      ++skipped;
      break;
    case Outcome::kFailed:
      ++failed;
      break;
  }
}

Totals& Totals::operator+=(const Totals& other) {
  posted += other.posted;
  skipped += other.skipped;
  failed += other.failed;
  return *this;
}

std::string ToUtf8(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  const std::u16string wide = groupware::ToWide(text);
  std::string utf8;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t code = wide[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (code >> 18));
      utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

Report::Report(const std::string& file) {
  if (file.empty()) return;
  if (file == "-") {
    file_ = stdout;
    return;
  }
  file_ = std::fopen(file.c_str(), "wb");
  if (!file_) {
    throw std::runtime_error("Cannot write the report " + file + ": " +
                             std::generic_category().message(errno));
  }
  own_file_ = true;
}

Report::~Report() {
  if (own_file_) std::fclose(file_);
}

void Report::Add(const RecordLine& record) {
  if (!file_) return;
  nlohmann::ordered_json object;
  if (export_) object["export"] = ToUtf8(*export_);
  object["line"] = record.line;
  object["kind"] = ToUtf8(record.kind);
  object["date"] = ToUtf8(record.date);
  object["subject"] = ToUtf8(record.subject);
  object["outcome"] = OutcomeName(record.outcome);
  if (!record.reason.empty()) object["reason"] = ToUtf8(record.reason);
  Write(object.dump());
}

void Report::Summary(const Totals& totals, double seconds) {
  if (!file_) return;
  nlohmann::ordered_json object;
  object["posted"] = totals.posted;
  object["skipped"] = totals.skipped;
  object["failed"] = totals.failed;
  object["seconds"] = seconds;
  Write(object.dump());
  std::fflush(file_);
}

void Report::Write(const std::string& line) {
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
}

}  // namespace migrate

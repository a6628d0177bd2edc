// A plan: many exports, one row each, read as RFC 4180 CSV with the header `export,proxy`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "migrate/error.h"

namespace migrate {

struct PlanRow {
  std::string export_path;
  std::string proxy;  // empty: the signed-in user's own calendar
};

// Why text is not CSV.
inline constexpr char kQuoteInside[] = "a quote inside an unquoted field";
inline constexpr char kTextAfterQuote[] = "text after a closing quote";
inline constexpr char kNotClosed[] = "a quoted field is not closed";

// The rows of the plan file, in order; raises a CommandError::Kind::kPlan naming the file and what
// is wrong.
[[nodiscard]] std::vector<PlanRow> ReadPlan(const std::string& path);

// Why text is not CSV, and the row it was found in (the first is 1).
[[nodiscard]] inline CommandError NotCsv(const std::string& why, std::size_t row) {
  return CommandError(CommandError::Kind::kCsv, why, row);
}

// The records of RFC 4180 text, each its fields exactly as written (no blanks trimmed); raises a
// CommandError::Kind::kCsv saying why it is not CSV and in which row. Both readers say it in the
// same words.
[[nodiscard]] std::vector<std::vector<std::string>> CsvRecords(const std::string& bytes);

}  // namespace migrate

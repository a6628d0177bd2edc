// A plan: many exports, one row each, read as RFC 4180 CSV with the header `export,proxy`.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace migrate {

struct PlanRow {
  std::string export_path;
  std::string proxy;  // empty: the signed-in user's own calendar
};

class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why text is not CSV.
inline constexpr char kQuoteInside[] = "a quote inside an unquoted field";
inline constexpr char kTextAfterQuote[] = "text after a closing quote";
inline constexpr char kNotClosed[] = "a quoted field is not closed";

// Text that is not CSV, and the row it was found in (the first is 1).
class CsvError : public PlanError {
 public:
  CsvError(const std::string& why, std::size_t row) : PlanError(why), row_(row) {}
  [[nodiscard]] std::size_t Row() const { return row_; }

 private:
  std::size_t row_;
};

// The rows of the plan file, in order; raises PlanError naming the file and what is wrong.
[[nodiscard]] std::vector<PlanRow> ReadPlan(const std::string& path);

// The records of RFC 4180 text, each its fields exactly as written (no blanks trimmed); raises
// CsvError saying why it is not CSV and where. Both readers say it in the same words.
[[nodiscard]] std::vector<std::vector<std::string>> CsvRecords(const std::string& bytes);

}  // namespace migrate

// A plan: many exports, one row each, read as RFC 4180 CSV with the header `export,proxy`.
#pragma once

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

// The rows of the plan file, in order; raises PlanError naming the file and what is wrong.
[[nodiscard]] std::vector<PlanRow> ReadPlan(const std::string& path);

// The records of RFC 4180 text, each its fields; raises PlanError saying why it is not CSV.
[[nodiscard]] std::vector<std::vector<std::string>> CsvRecords(const std::string& bytes);

}  // namespace migrate

#include "migrate/plan.h"

#include <fstream>
#include <iterator>

namespace migrate {

std::vector<PlanRow> ReadPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PlanError("Cannot read the plan " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> records;
  try {
    records = CsvRecords(bytes);
  } catch (const PlanError& error) {
    throw PlanError("The plan " + path + " is not valid CSV: " + error.what());
  }
  if (records.empty() || records.front() != std::vector<std::string>{"export", "proxy"}) {
    throw PlanError("The plan " + path + " must begin with the header export,proxy");
  }
  std::vector<PlanRow> plan;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& row = records[i];
    if (row.size() != 2) {
      throw PlanError("The plan " + path + " has " + std::to_string(row.size()) +
                      " fields in row " + std::to_string(i + 1) + ", not 2");
    }
    plan.push_back({row[0], row[1]});
  }
  return plan;
}

}  // namespace migrate

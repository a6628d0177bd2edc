/*
 * Reads the plan whole, drops a UTF-8 byte order mark and parses it with CsvRecords. After the
 * exact header, each record must have two fields and becomes a PlanRow, with a relative export
 * name taken against the plan's folder. Every problem is raised as a kPlan CommandError naming the
 * plan.
 */
#include "migrate/plan.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace migrate {

std::vector<PlanRow> ReadPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const auto failure = [](const std::string& text) {
    return CommandError(CommandError::Kind::kPlan, text);
  };
  if (!in) throw failure("Cannot read the plan " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Editors that save UTF-8 put a byte order mark before the header.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::vector<std::vector<std::string>> records;
  try {
    records = CsvRecords(bytes);
  } catch (const CommandError& error) {
    // Only CSV errors are reworded; an error of any other kind passes through as it was.
    if (error.kind() != CommandError::Kind::kCsv) throw;
    throw failure("The plan " + path + " is not valid CSV in row " + std::to_string(error.Row()) +
                  ": " + error.what());
  }
  // Fields are not trimmed, so the header must match exactly: "export, proxy" fails.
  if (records.empty() || records.front() != std::vector<std::string>{"export", "proxy"}) {
    throw failure("The plan " + path + " must begin with the header export,proxy");
  }
  std::vector<PlanRow> plan;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& row = records[i];
    // Row numbers count the header as 1, so records[1] is reported as row 2.
    if (row.size() != 2) {
      throw failure("The plan " + path + " has " + std::to_string(row.size()) + " fields in row " +
                    std::to_string(i + 1) + ", not 2");
    }
    if (row[0].empty()) {
      throw failure("The plan " + path + " names no export in row " + std::to_string(i + 1));
    }
    // A plan is written beside its exports: a relative name is the plan folder's.
    const std::filesystem::path name(row[0]);
    const bool relative = !name.has_root_name() && !name.has_root_directory();
    plan.push_back({relative ? platform::SiblingPath(path, row[0]) : row[0], row[1]});
  }
  return plan;
}

}  // namespace migrate

#include "migrate/plan.h"

#include <csv.h>

#include <fstream>
#include <iterator>

namespace migrate {
namespace {

struct Rows {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
};

void EndField(void* field, std::size_t size, void* data) {
  auto& rows = *static_cast<Rows*>(data);
  rows.row.emplace_back(field ? static_cast<const char*>(field) : "", field ? size : 0);
}

void EndRow(int, void* data) {
  auto& rows = *static_cast<Rows*>(data);
  rows.rows.push_back(std::move(rows.row));
  rows.row.clear();
}

}  // namespace

std::vector<PlanRow> ReadPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PlanError("Cannot read the plan " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw PlanError("Out of memory");
  Rows rows;
  const bool parsed =
      csv_parse(&parser, bytes.data(), bytes.size(), EndField, EndRow, &rows) == bytes.size() &&
      csv_fini(&parser, EndField, EndRow, &rows) == 0;
  const std::string why = parsed ? "" : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!parsed) throw PlanError("The plan " + path + " is not valid CSV: " + why);

  if (rows.rows.empty() || rows.rows.front() != std::vector<std::string>{"export", "proxy"}) {
    throw PlanError("The plan " + path + " must begin with the header export,proxy");
  }
  std::vector<PlanRow> plan;
  for (std::size_t i = 1; i < rows.rows.size(); ++i) {
    const std::vector<std::string>& row = rows.rows[i];
    if (row.size() != 2) {
      throw PlanError("The plan " + path + " has " + std::to_string(row.size()) +
                      " fields in row " + std::to_string(i + 1) + ", not 2");
    }
    plan.push_back({row[0], row[1]});
  }
  return plan;
}

}  // namespace migrate

#include <csv.h>

#include "migrate/plan.h"

namespace migrate {
namespace {

struct Records {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
};

void EndField(void* field, std::size_t size, void* data) {
  auto& records = *static_cast<Records*>(data);
  records.record.emplace_back(field ? static_cast<const char*>(field) : "", field ? size : 0);
}

void EndRecord(int, void* data) {
  auto& records = *static_cast<Records*>(data);
  records.records.push_back(std::move(records.record));
  records.record.clear();
}

}  // namespace

std::vector<std::vector<std::string>> CsvRecords(const std::string& bytes) {
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw PlanError("out of memory");
  Records records;
  const bool parsed = csv_parse(&parser, bytes.data(), bytes.size(), EndField, EndRecord,
                                &records) == bytes.size() &&
                      csv_fini(&parser, EndField, EndRecord, &records) == 0;
  const std::string why = parsed ? "" : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!parsed) throw PlanError(why);
  return records.records;
}

}  // namespace migrate

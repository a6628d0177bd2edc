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
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
    throw CommandError(CommandError::Kind::kPlan, "out of memory");
  // No byte is a blank to trim: fields are kept as written.
  csv_set_space_func(&parser, [](unsigned char) { return 0; });
  Records records;
  const std::size_t parsed =
      csv_parse(&parser, bytes.data(), bytes.size(), EndField, EndRecord, &records);
  const bool whole = parsed == bytes.size();
  const bool finished = whole && csv_fini(&parser, EndField, EndRecord, &records) == 0;
  const int error = csv_error(&parser);
  csv_free(&parser);
  if (finished) return records.records;
  const std::size_t row = records.records.size() + 1;
  if (error != CSV_EPARSE) throw NotCsv(csv_strerror(error), row);
  // Strict parsing stops at the byte it cannot take; only a quoted field left open reaches the
  // end.
  if (whole) throw NotCsv(kNotClosed, row);
  throw NotCsv(bytes[parsed] == '"' ? kQuoteInside : kTextAfterQuote, row);
}

}  // namespace migrate

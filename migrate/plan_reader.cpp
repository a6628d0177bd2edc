// RFC 4180 where libcsv cannot be linked: fields separated by commas, records by CR LF, LF or
// CR; a field in double quotes may hold commas, line breaks and doubled quotes. Empty lines are
// no records, as libcsv has them.
#include "migrate/plan.h"

namespace migrate {

std::vector<std::vector<std::string>> CsvRecords(const std::string& bytes) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;       // inside a quoted field
  bool was_quoted = false;   // the field began with a quote
  bool field_begun = false;  // the record has a field in progress
  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
    was_quoted = false;
    field_begun = false;
  };
  auto end_record = [&] {
    if (!field_begun && record.empty()) return;
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == ',') {
      end_field();
      field_begun = true;
    } else if (c == '\r' || c == '\n') {
      end_record();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (c == '"') {
      if (was_quoted || !field.empty()) throw NotCsv(kQuoteInside, records.size() + 1);
      quoted = was_quoted = field_begun = true;
    } else {
      if (was_quoted) throw NotCsv(kTextAfterQuote, records.size() + 1);
      field += c;
      field_begun = true;
    }
  }
  if (quoted) throw NotCsv(kNotClosed, records.size() + 1);
  end_record();
  return records;
}

}  // namespace migrate

// The records of an export held against a target, one pass over its folded lines: what settles
// a run whose journal the target does not bear out, and what --verify reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "conversion/steps.h"
#include "migrate/journal.h"
#include "migrate/line_count.h"
#include "migrate/target.h"
#include "platform/byte_file.h"
#include "platform/text_reader.h"

namespace migrate {

// The export's record lines as the import takes them: the folded file a run wrote, or the
// export folded once more, block by block, for a run that writes none.
class RecordLines {
 public:
  // Raises std::runtime_error naming the file when it cannot be read.
  RecordLines(const std::string& export_path, bool fold_again);
  // Each line long enough to be a record, in order, parsed; record is null for one the parser
  // refuses. With numbered, number is where it starts in the export; otherwise 0.
  void ForEach(const std::function<void(std::uint64_t number, std::string_view line,
                                        const conversion::fieldtyp* record)>& visit,
               bool numbered = false);

 private:
  std::string path_;
  std::string export_path_;
  platform::ByteFile export_;
  conversion::ExportFold fold_;
  platform::TextReader reader_;
};

// The ordinal of each copy of a content among an export's records.
class Ordinals {
 public:
  // The next copy's ordinal, from 1.
  std::uint64_t Next(std::string_view content);
  // How many copies came so far.
  [[nodiscard]] std::uint64_t Count(std::string_view content) const;
  [[nodiscard]] std::uint64_t Count(const KeyCounts::Key& key) const;

 private:
  struct KeyHash {
    std::size_t operator()(const KeyCounts::Key& key) const {
      return static_cast<std::size_t>(key.high ^ (key.low * 0x9e3779b97f4a7c15ull));
    }
  };
  std::unordered_map<KeyCounts::Key, std::uint64_t, KeyHash> counts_;
};

// A count as people read it: 20,642.
[[nodiscard]] std::string Grouped(std::uint64_t count);

}  // namespace migrate

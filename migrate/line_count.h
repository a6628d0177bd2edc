// The export's own line numbers for the folded lines the import reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_file.h"
#include "platform/text_reader.h"

namespace migrate {

// The records of a folded file: its lines long enough to be one. Closes the reader.
[[nodiscard]] std::uint64_t CountRecordLines(platform::TextReader& reader);

// The export read again beside the folded lines, to count its own line ends: a mark in a folded
// line is a line break only where the export has none of its own.
class LineCounter {
 public:
  // An export that cannot be read again gives the best guesses left.
  void Open(const std::string& export_path) { (void)export_again_.OpenRead(export_path); }
  // The export's line number of this folded line, the next one after the last.
  std::uint64_t Take(std::string_view folded_line);

 private:
  platform::ByteFile export_again_;
  std::uint64_t next_line_ = 1;
};

}  // namespace migrate

#include "migrate/line_count.h"

#include <algorithm>
#include <span>

#include "conversion/steps.h"

namespace migrate {

std::uint64_t CountRecordLines(platform::TextReader& reader) {
  std::uint64_t count = 0;
  std::string line;
  while (!reader.AtEnd() && reader.ReadLine(line))
    count += line.size() >= conversion::kShortestRecord;
  reader.Close();
  return count;
}

std::uint64_t LineCounter::Take(std::string_view folded_line) {
  const std::uint64_t line = next_line_;
  constexpr auto kCR = static_cast<std::uint8_t>('\r'), kLF = static_cast<std::uint8_t>('\n');
  const auto mark = static_cast<std::uint8_t>(conversion::BreakMark);
  std::uint8_t byte = 0;
  // A CR takes the LF after it, as a line end of the export and inside a field alike.
  const auto line_end = [this, &byte] {
    ++next_line_;
    if (byte != kCR || export_again_.AtEnd()) return;
    std::span<const std::uint8_t> ahead;
    if (!export_again_.ReadAhead(ahead).Failed() && ahead.front() == kLF) export_again_.Consume(1);
  };
  // The bytes between marks are the export's own, one for one: passed over in blocks.
  const auto skip = [this](std::size_t count) {
    while (count > 0) {
      std::span<const std::uint8_t> ahead;
      if (export_again_.ReadAhead(ahead).Failed()) return false;
      const std::size_t taken = std::min(count, ahead.size());
      export_again_.Consume(taken);
      count -= taken;
    }
    return true;
  };
  bool readable = export_again_.IsOpen();
  for (std::size_t at = 0; at < folded_line.size(); ++at) {
    const std::size_t mark_at =
        std::min(folded_line.find(static_cast<char>(mark), at), folded_line.size());
    readable = readable && skip(mark_at - at);
    at = mark_at;
    if (at == folded_line.size()) break;
    if (readable && export_again_.ReadByte(byte).Failed()) readable = false;
    if (!readable) {
      ++next_line_;  // the best guess left
    } else if (byte != mark) {
      line_end();
    }
  }
  if (readable && !export_again_.ReadByte(byte).Failed() && (byte == kCR || byte == kLF)) {
    line_end();
  } else {
    ++next_line_;
  }
  // A failure here (the end of the export, too) is this count's alone.
  return line;
}

}  // namespace migrate

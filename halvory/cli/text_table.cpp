/*
 * Measures and cuts UTF-8 text by terminal columns and lays out aligned tables. StreamedTable
 * keeps only the widest cell per column from Measure; Start fits those widths to the terminal and
 * prints the headers; PrintRow then pads or cuts each cell. The calls must come in that order.
 * TextTable holds every row and replays them through a StreamedTable.
 */
#include "halvory/cli/text_table.h"

#include <utf8proc.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "interchange/utf8.h"

namespace halvory::cli {
namespace {

using interchange::DecodeUtf8;
using interchange::Utf8Char;

constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // U+2026, one column
constexpr std::size_t kGap = 2;

// A negative width from utf8proc counts as zero.
std::size_t CharWidth(char32_t code) {
  return static_cast<std::size_t>(
      std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(code))));
}

// Widths that fit room: each column is cut to a common limit, set as high as fits, and what
// the limit leaves goes to the columns it cut, left to right.
std::vector<std::size_t> Fitted(std::vector<std::size_t> widths, std::size_t room) {
  auto total = [](const std::vector<std::size_t>& w) {
    return std::accumulate(w.begin(), w.end(), std::size_t{0});
  };
  if (total(widths) <= room) return widths;
  std::size_t limit = *std::max_element(widths.begin(), widths.end());
  std::vector<std::size_t> cut = widths;
  // The limit stops at 1. If even one column each does not fit, PrintRow cuts the whole line.
  while (limit > 1) {
    for (std::size_t c = 0; c < widths.size(); ++c) cut[c] = std::min(widths[c], limit);
    if (total(cut) <= room) break;
    --limit;
  }
  // Recomputed because the loop can end on a decrement to 1 without applying it.
  for (std::size_t c = 0; c < widths.size(); ++c) cut[c] = std::min(widths[c], limit);
  std::size_t used = total(cut);
  for (std::size_t c = 0; c < widths.size() && used < room; ++c) {
    std::size_t more = std::min(widths[c] - cut[c], room - used);
    cut[c] += more;
    used += more;
  }
  return cut;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::optional<Utf8Char> next = DecodeUtf8(text.substr(i));
    // A byte that does not decode counts one column and advances one byte.
    width += next ? CharWidth(next->code) : 1;
    i += next ? next->length : 1;
  }
  return width;
}

std::string CutToWidth(std::string_view text, std::size_t columns) {
  if (DisplayWidth(text) <= columns) return std::string(text);
  // No room even for the mark.
  if (columns == 0) return "";
  std::size_t width = 0;
  std::size_t end = 0;
  // Zero-width characters stay with the character they mark.
  while (end < text.size()) {
    std::optional<Utf8Char> next = DecodeUtf8(text.substr(end));
    std::size_t w = next ? CharWidth(next->code) : 1;
    // One column is kept for the mark: "abcdef" at 4 columns gives "abc…".
    if (width + w > columns - 1) break;
    width += w;
    end += next ? next->length : 1;
  }
  return std::string(text.substr(0, end)) + std::string(kCutMark);
}

TextTable::TextTable(std::vector<std::string> headers) { rows_.push_back(std::move(headers)); }

void TextTable::AddRow(std::vector<std::string> cells) {
  // Rows get the header's column count, padded with empty cells or cut.
  cells.resize(rows_.front().size());
  rows_.push_back(std::move(cells));
}

void TextTable::Print(std::ostream& out, std::optional<std::size_t> terminal_columns) const {
  StreamedTable table(rows_.front());
  for (std::size_t r = 1; r < rows_.size(); ++r) table.Measure(rows_[r]);
  table.Start(out, terminal_columns);
  for (std::size_t r = 1; r < rows_.size(); ++r) table.PrintRow(out, rows_[r]);
}

StreamedTable::StreamedTable(std::vector<std::string> headers)
    : headers_(std::move(headers)), widths_(headers_.size(), 0) {
  Measure(headers_);
}

void StreamedTable::Measure(const std::vector<std::string>& cells) {
  for (std::size_t c = 0; c < widths_.size() && c < cells.size(); ++c) {
    widths_[c] = std::max(widths_[c], DisplayWidth(cells[c]));
  }
}

void StreamedTable::Start(std::ostream& out, std::optional<std::size_t> terminal_columns) {
  terminal_columns_ = terminal_columns;
  if (terminal_columns) {
    std::size_t count = widths_.size();
    std::size_t gaps = kGap * (count - 1);
    // Eight columns need 14 blank columns of gaps. A terminal no wider than that gives each column
    // one, and the line cut in PrintRow handles the rest.
    widths_ = Fitted(widths_, *terminal_columns > gaps ? *terminal_columns - gaps : count);
  }
  PrintRow(out, headers_);
}

void StreamedTable::PrintRow(std::ostream& out, const std::vector<std::string>& cells) const {
  std::string line;
  for (std::size_t c = 0; c < widths_.size(); ++c) {
    if (c > 0) line.append(kGap, ' ');
    std::string cell = c < cells.size() ? CutToWidth(cells[c], widths_[c]) : std::string();
    std::size_t width = DisplayWidth(cell);
    line += cell;
    // CutToWidth never returns text wider than widths_[c], so the padding count cannot underflow.
    line.append(widths_[c] - width, ' ');
  }
  // An all-blank line has no non-blank character: npos + 1 wraps to 0 and the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  // Too many columns for the terminal even at one character each: the line itself is cut.
  if (terminal_columns_ && DisplayWidth(line) > *terminal_columns_) {
    line = CutToWidth(line, *terminal_columns_);
  }
  out << line << '\n';
}

}  // namespace halvory::cli

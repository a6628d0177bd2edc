// Aligned plain-text tables for the terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace halvory::cli {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headers);
  void AddRow(std::vector<std::string> cells);
  // Columns two blanks apart, each as wide as its widest cell; no trailing blanks. Given the
  // terminal's width, no line is wider: the widest columns give way first and a cell cut short
  // ends in the mark "…"; rows are never wrapped.
  void Print(std::ostream& out, std::optional<std::size_t> terminal_columns = std::nullopt) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The same table for more rows than memory should hold: the rows are given twice, in the same
// order, first each to Measure (only the columns' widths are kept), then, after Start, each to
// PrintRow. Prints what TextTable prints.
class StreamedTable {
 public:
  explicit StreamedTable(std::vector<std::string> headers);
  void Measure(const std::vector<std::string>& cells);
  // Fits the widths to the terminal and prints the headers.
  void Start(std::ostream& out, std::optional<std::size_t> terminal_columns);
  void PrintRow(std::ostream& out, const std::vector<std::string>& cells) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::size_t> widths_;
  std::optional<std::size_t> terminal_columns_;
};

// The columns text takes on a terminal: East Asian wide and fullwidth characters take two,
// combining marks and other zero-width characters none. For text already ical::Printable.
[[nodiscard]] std::size_t DisplayWidth(std::string_view text);

// The longest front of text that fits in columns, with the mark "…" when something was cut.
[[nodiscard]] std::string CutToWidth(std::string_view text, std::size_t columns);

}  // namespace halvory::cli

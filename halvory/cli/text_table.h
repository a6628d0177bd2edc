// Aligned plain-text tables for the terminal.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace halvory::cli {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headers);
  void AddRow(std::vector<std::string> cells);
  // Columns two blanks apart, each as wide as its widest cell; no trailing blanks.
  void Print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// The text with control characters written as escapes (\r, \n, \t, \xNN), so one cell stays on
// one line and the columns stay aligned.
[[nodiscard]] std::string Printable(std::string_view text);

}  // namespace halvory::cli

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

// The text as the terminal may show it: control characters written as escapes (\r, \n, \t,
// \xNN for the other C0 controls and DEL, \u0080 to \u009F for the C1 controls), a backslash as
// \\ so that an escape and the same characters typed never look alike, and a byte that is not
// UTF-8 as \xNN. One cell or one message stays on one line, and no text can steer the terminal.
[[nodiscard]] std::string Printable(std::string_view text);

// The length of the UTF-8 character at the front of text, 0 when it does not start with one.
[[nodiscard]] std::size_t Utf8Length(std::string_view text);

}  // namespace halvory::cli

// The command line of one halvory command: its options and its plain arguments.
#pragma once

#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvory::cli {

// Bad use of the command line; the message says what was wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string_view name;  // with its dashes, "--account"
  bool takes_value;
};

struct Arguments {
  std::vector<std::string> plain;
  std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""
  bool help = false;

  [[nodiscard]] bool Has(std::string_view option) const { return options.contains(option); }
  [[nodiscard]] std::string Value(std::string_view option, std::string fallback) const;
};

// Accepts "--name value" and "--name=value", "--help" and "-h" anywhere, and "--" before plain
// arguments that begin with a dash. An option given twice is refused, not silently overridden.
[[nodiscard]] Arguments ParseArguments(std::span<const std::string> args,
                                       std::span<const OptionSpec> specs);

}  // namespace halvory::cli

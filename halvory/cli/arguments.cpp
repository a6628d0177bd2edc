/*
 * Splits a command's words into plain arguments and options, checking each option against the
 * command's specs; ParseArguments fills an Arguments that commands then read through Has and
 * Value.
 */
#include "halvory/cli/arguments.h"

#include <algorithm>

namespace halvory::cli {

// The fallback is used only when the option is absent; an option given as "--x=" returns "".
std::string Arguments::Value(std::string_view option, std::string fallback) const {
  auto it = options.find(option);
  return it == options.end() ? fallback : it->second;
}

Arguments ParseArguments(std::span<const std::string> args, std::span<const OptionSpec> specs) {
  Arguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and any word not starting with a dash are plain, and after "--" every word is, so
    // "-- -x" gives plain "-x".
    if (options_ended || arg.empty() || arg.front() != '-' || arg == "-") {
      parsed.plain.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Checked before the specs, so --help and -h work for every command whatever options it
    // declares.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    // Split at the first '=': "--to=bob" gives name "--to", value "bob"; without '=', the next
    // word is taken as the value even if it starts with a dash.
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    auto known = std::find_if(specs.begin(), specs.end(),
                              [&name](const OptionSpec& s) { return s.name == name; });
    if (known == specs.end()) throw UsageError("unknown option " + name);
    // The check is by name, so "--to a --to=b" is refused too.
    if (parsed.Has(name)) throw UsageError("option " + name + " is given twice");
    std::string value;
    if (known->takes_value) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw UsageError("option " + name + " needs a value");
      }
    } else if (equals != std::string::npos) {
      throw UsageError("option " + name + " takes no value");
    }
    parsed.options.emplace(std::move(name), std::move(value));
  }
  return parsed;
}

}  // namespace halvory::cli

// halvory connect: chooses where the stand-in server keeps its items, a CalDAV server or its
// SQLite store, in the stand-in's settings file, and keeps the server's password in the
// stand-in's own credentials file.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "halvory/cli/arguments.h"

namespace halvory::cli {

extern const std::string_view kConnectHelp;
[[nodiscard]] std::vector<OptionSpec> ConnectOptions();

// args: the URL (none with --sqlite) and the options. The password comes from in with
// --password-stdin, else from the terminal with its echo off.
void Connect(const Arguments& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace halvory::cli

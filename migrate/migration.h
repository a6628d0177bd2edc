// The migration command over the conversion engine: its own user-interface object (texts as
// lines: information on standard output, errors on standard error), the per-record hooks of the
// import loop (report, journal, dry-run checks, keep-going), and plans of many exports.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/record_hooks.h"
#include "migrate/journal.h"
#include "migrate/target.h"

namespace migrate {

// What only the program knows: which groupware system its sessions reach, and its rules.
struct Environment {
  // True when the groupware system takes this date text (the dry run's check).
  std::function<bool(std::string_view)> date_rule;
  // Names the groupware system reached, for the journal: a run into another one starts afresh.
  std::function<std::string()> system;
  // The signed-in user, whose own calendar is the target when no proxy is used.
  std::function<std::string()> user;
  // For the dry run, which reaches no server: what the server would say of itself, and the
  // counts it keeps (the groupware layer's ServerIdentity and ServerMarks of a session).
  std::function<std::string()> identity;
  std::function<RunMarks(const std::string& name)> marks;
  // For the dry run: what the server would answer to the log-on and to the proxy, judged without
  // changing anything (RecordHooks::CheckTarget); none, where only a real run can tell.
  std::function<bool(std::string_view proxy)> check_target;
  // The files the server keeps its store in, which no output of the command may replace.
  std::function<std::vector<std::string>()> server_files;
  // What a target calendar holds, read by the server's rules; unset where it cannot be read.
  TargetOpener targets;
};

struct Options {
  std::string export_path;
  std::string proxy;
  std::string plan;
  std::string report;  // empty: none; "-": standard output
  bool dry_run = false;
  bool keep_going = false;
  bool again = false;
  bool journal_lost = false;
  bool quiet = false;
  bool verify = false;  // read the target and the export, post nothing
};

// Runs the command; the exit status: 0 when every record was posted (or would be), 1 when any
// record or row failed or the run could not start, 128 and the signal's number when a stop
// signal ended it.
[[nodiscard]] int Migrate(const Options& options, const Environment& environment);

// The whole command line: parses it (2 for a usage error, 0 after --help or --version), then
// Migrate.
[[nodiscard]] int RunCommand(int argc, char** argv, const Environment& environment);

}  // namespace migrate

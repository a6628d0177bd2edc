// The migration command against the window's engine on the same export into fresh stores of
// the stand-in server: items per second of each, in the order window, command, command, window,
// so that a steady drift of the machine's speed weighs on both alike. The command runs as the
// window does, posting and nothing besides (its journal is part of posting); the report, an
// output the window has no counterpart of, is measured in a run of its own after them.
//
//   bench_migrate [RECORDS]
#include <cstdlib>
#include <fstream>

#include "bench/bench_support.h"
#include "conversion/engine.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "migrate/migration.h"
#include "tests/support/files.h"

namespace {

constexpr char kUser[] = "bench";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_migrate: %s\n", what.c_str());
  std::exit(1);
}

// A Convert click, as the window makes it.
double Window(const std::string& export_path, std::size_t records) {
  bench::SilentUi ui(export_path);
  const auto start = bench::Clock::now();
  {
    conversion::ProgramState state;
    conversion::ConvertFile(state, ui);
  }
  const double seconds = bench::Seconds(start);
  if (ui.Failed() ||
      ui.Message() != "Conversion completed. " + std::to_string(records) + " items converted.") {
    Fail("the window's run said: " + ui.Message());
  }
  return seconds;
}

// The command, as a plain run with its journal, and with the report it writes when asked for one.
double Command(const std::string& export_path, const std::string& report) {
  migrate::Options options;
  options.export_path = export_path;
  options.report = report;
  options.quiet = true;
  return bench::TimedMigrate(options);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  {
    std::ofstream out(export_path, std::ios::binary);
    for (std::size_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(i, "\r\n")) << "\r\n";
    }
  }
  ::setenv("HALVORY_USER", kUser, 1);
  ::setenv("XDG_STATE_HOME", folder.File("state").c_str(), 1);
  if (!groupware::Initialize()) Fail("cannot start the automation layer");
  halvory::RegisterServer();
  // The command's messages go to standard output, which is the table's: keep them out of it.
  std::fflush(stdout);
  const int table = ::dup(STDOUT_FILENO);
  if (!std::freopen("/dev/null", "w", stdout)) Fail("cannot silence standard output");

  double window = 0, command = 0;
  int run = 0;
  for (const bool is_command : {false, true, true, false}) {
    const std::string store = folder.File("store-" + std::to_string(++run) + ".db");
    ::setenv("HALVORY_STORE", store.c_str(), 1);
    // A journal of its own for each command run, or the second would skip every record.
    ::setenv("XDG_STATE_HOME", folder.File("state-" + std::to_string(run)).c_str(), 1);
    if (is_command) {
      command += Command(export_path, "");
    } else {
      window += Window(export_path, records);
    }
  }
  ::setenv("HALVORY_STORE", folder.File("store-report.db").c_str(), 1);
  ::setenv("XDG_STATE_HOME", folder.File("state-report").c_str(), 1);
  const double reporting = Command(export_path, folder.File("report.jsonl"));
  halvory::UnregisterServer();
  groupware::Uninitialize();

  std::fflush(stdout);
  ::dup2(table, STDOUT_FILENO);
  const double items = 2.0 * static_cast<double>(records);
  const double ratio = (items / command) / (items / window);
  bench::Row("migrate: command items/s / window's engine items/s, same export (ratio)",
             bench::Fixed(ratio, 3), ">= 0.95", ratio >= 0.95);
  bench::Row("  records per run, into a fresh store each", std::to_string(records));
  bench::Row("  window's engine (items/s)", bench::Fixed(items / window, 1));
  bench::Row("  command, with its journal (items/s)", bench::Fixed(items / command, 1));
  bench::Row("  command, with its journal and a report, one run (items/s)",
             bench::Fixed(static_cast<double>(records) / reporting, 1));
  return 0;
}

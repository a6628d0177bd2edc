// The migration command against the window's engine on the same export, each run into a fresh
// store of the stand-in server (and the command with a fresh journal), in pairs: window then
// command, then command then window, and so on, so that neither always runs first. Each pair
// gives one ratio of items per second; the figure is their median, which a burst of another
// program's work on a shared machine moves less than a sum would. The command runs as the
// window does, posting and nothing besides, but with all its own work on the way: the journal,
// its announcements and the server's count of the run. The report, an output the window has no
// counterpart of, is measured in a run of its own after them, with the line numbers it needs.
//
//   bench_migrate [RECORDS] [PAIRS]

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/bench_support.h"
#include "conversion/engine.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "migrate/migration.h"
#include "migrate/stand_in_target.h"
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

// A run's store and journals go once it is timed: a dozen runs' stores would fill the disk.
void RemoveStore(const std::string& store, const std::string& state) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store + suffix);
  std::filesystem::remove_all(state);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  {
    std::ofstream out(export_path, std::ios::binary);
    for (std::size_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(i, "\r\n")) << "\r\n";
    }
  }
  ::setenv("HALVORY_USER", kUser, 1);
  if (!groupware::Initialize()) Fail("cannot start the automation layer");
  halvory::RegisterServer();
  // The command's messages go to standard output, which is the table's: keep them out of it.
  std::fflush(stdout);
  const int table = ::dup(STDOUT_FILENO);
  if (!std::freopen("/dev/null", "w", stdout)) Fail("cannot silence standard output");

  int run = 0;
  double processor = 0;  // the processor time of the last run, in seconds
  // One run into a store and journal folder of its own; its seconds.
  const auto timed = [&](bool is_command, const std::string& report) {
    const std::string name = std::to_string(++run);
    const std::string store = folder.File("store-" + name + ".db");
    const std::string state = folder.File("state-" + name);
    ::setenv("HALVORY_STORE", store.c_str(), 1);
    // A journal of its own for each command run, or the second would skip every record.
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const double processor_before = bench::ProcessorSeconds();
    const double seconds = is_command ? Command(export_path, report) : Window(export_path, records);
    processor = bench::ProcessorSeconds() - processor_before;
    RemoveStore(store, state);
    return seconds;
  };
  double window = 0, command = 0;
  std::vector<double> ratios, processor_ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    double window_seconds = 0, command_seconds = 0, window_processor = 0, command_processor = 0;
    for (const bool is_command : {pair % 2 == 1, pair % 2 == 0}) {
      (is_command ? command_seconds : window_seconds) = timed(is_command, "");
      (is_command ? command_processor : window_processor) = processor;
    }
    window += window_seconds;
    command += command_seconds;
    // Items per second of the command over the window's, for the same number of items.
    ratios.push_back(window_seconds / command_seconds);
    processor_ratios.push_back(window_processor / command_processor);
  }
  const double reporting = timed(true, folder.File("report.jsonl"));

  // A run whose journal is gone, into a store that holds every record already: it reads the
  // store and the export and posts nothing; against the run that posted them all.
  double settling = 0, into_empty = 0;
  {
    const std::string store = folder.File("store-settle.db");
    const std::string state = folder.File("state-settle");
    ::setenv("HALVORY_STORE", store.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    migrate::Options options;
    options.export_path = export_path;
    options.quiet = true;
    migrate::Environment environment;
    environment.targets = migrate::StandInTargets();
    const auto start = bench::Clock::now();
    if (migrate::Migrate(options, environment) != 0) Fail("the run into an empty store failed");
    into_empty = bench::Seconds(start);
    std::filesystem::remove_all(state);
    options.journal_lost = true;
    const auto again = bench::Clock::now();
    if (migrate::Migrate(options, environment) != 0) Fail("the settling run failed");
    settling = bench::Seconds(again);
    RemoveStore(store, state);
  }
  halvory::UnregisterServer();
  groupware::Uninitialize();

  std::fflush(stdout);
  ::dup2(table, STDOUT_FILENO);
  const double items = static_cast<double>(pairs) * static_cast<double>(records);
  const double ratio = bench::Median(ratios);
  bench::Row("migrate: command items/s / window's engine items/s, same export (ratio)",
             bench::Fixed(ratio, 3), ">= 0.95", ratio >= 0.95);
  bench::Row("  records per run, into a fresh store each", std::to_string(records));
  bench::Row("  pairs of runs, window and command in turn (the ratio is their median)",
             std::to_string(pairs));
  bench::Row("  lowest and highest ratio of a pair",
             bench::Fixed(*std::min_element(ratios.begin(), ratios.end()), 3) + " " +
                 bench::Fixed(*std::max_element(ratios.begin(), ratios.end()), 3));
  // Beside the goal: the same pairs by the processor time each run took, which other programs
  // on a shared machine and waits for the disk do not move.
  bench::Row("  the same by processor time (median ratio of the pairs)",
             bench::Fixed(bench::Median(processor_ratios), 3));
  bench::Row("  window's engine (items/s)", bench::Fixed(items / window, 1));
  bench::Row("  command, with its journal (items/s)", bench::Fixed(items / command, 1));
  bench::Row("  command, with its journal and a report, one run (items/s)",
             bench::Fixed(static_cast<double>(records) / reporting, 1));
  const double settle_ratio = settling / into_empty;
  bench::Row(
      "migrate: a run settling against a store holding the export / a run into an empty "
      "store (seconds)",
      bench::Fixed(settle_ratio, 3), "<= 1.3", settle_ratio <= 1.3);
  bench::Row("  the settling run, no journal, every record read in the store (s)",
             bench::Fixed(settling, 2));
  bench::Row("  the run into an empty store (s)", bench::Fixed(into_empty, 2));
  return 0;
}

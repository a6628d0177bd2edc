// The migration command against what a user could script: bench/load_export.py (Python's csv
// module, then sqlite3's executemany in one transaction into a table of the store's columns
// with a primary key alone). Each is a process of its own, from its start to its exit, on the
// same export and into a fresh file in the same folder; they take turns, each first in every
// other pair. The figure is the median over the pairs of the script's time over the command's
// (the command's items per second over the script's); the same by processor time beside it.
//
//   bench_script RECORDS PYTHON load_export.py MORVANE_MIGRATE [PAIRS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/files.h"

namespace {

struct Timed {
  double seconds = 0;
  double processor = 0;
};

// Runs argv with the environment's extra variables, its output to /dev/null; a failed run ends
// the benchmark, since its time would measure something else.
Timed RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& assignment : env) ::putenv(const_cast<char*>(assignment.c_str()));
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_script: %s failed\n", argv[0].c_str());
    std::exit(1);
  }
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return {bench::Seconds(start), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: bench_script RECORDS PYTHON load_export.py MORVANE_MIGRATE [PAIRS]\n");
    return 2;
  }
  const std::size_t records = std::strtoull(argv[1], nullptr, 10);
  const std::string python = argv[2], script = argv[3], command = argv[4];
  const int pairs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  {
    std::ofstream out(export_path, std::ios::binary);
    for (std::size_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(i, "\r\n")) << "\r\n";
    }
  }

  std::vector<double> ratios, processor_ratios, command_seconds, script_seconds;
  for (int pair = 0; pair < pairs; ++pair) {
    const std::string name = std::to_string(pair);
    const std::string store = folder.File("store-" + name + ".db");
    const std::string state = folder.File("state-" + name);
    const std::string table = folder.File("script-" + name + ".db");
    Timed by_command, by_script;
    for (const bool is_command : {pair % 2 == 0, pair % 2 == 1}) {
      if (is_command) {
        by_command =
            RunProcess({command, "-q", export_path},
                       {"HALVORY_STORE=" + store, "HALVORY_USER=bench", "XDG_STATE_HOME=" + state});
      } else {
        by_script = RunProcess({python, script, export_path, table}, {});
      }
    }
    ratios.push_back(by_script.seconds / by_command.seconds);
    processor_ratios.push_back(by_script.processor / by_command.processor);
    command_seconds.push_back(by_command.seconds);
    script_seconds.push_back(by_script.seconds);
    for (const std::string& file : {store, store + "-wal", store + "-shm", table}) {
      std::filesystem::remove(file);
    }
    std::filesystem::remove_all(state);
  }

  const double ratio = bench::Median(ratios);
  bench::Row("script: command items/s / a user's Python script's items/s (ratio)",
             bench::Fixed(ratio, 2), ">= 0.80", ratio >= 0.8);
  bench::Row("  records, into a fresh file each, same folder", std::to_string(records));
  bench::Row("  pairs of runs, each a process from start to exit (the ratio is their median)",
             std::to_string(pairs));
  bench::Row("  the same by processor time (median ratio of the pairs)",
             bench::Fixed(bench::Median(processor_ratios), 2));
  bench::Row("  morvane-migrate -q, a fresh store and journal (s, median)",
             bench::Fixed(bench::Median(command_seconds), 3));
  bench::Row("  the script (s, median)", bench::Fixed(bench::Median(script_seconds), 3));
  return 0;
}

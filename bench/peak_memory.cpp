// Peak resident memory of a whole conversion run (folding pass and import), measured in a child
// process of its own so that nothing the parent touched counts:
//  - a generated 1 GiB export, posted to a null server in the same process (the store's speed
//    would only stretch the run, not change what the converter keeps in memory);
//  - one record of 50 MB, posted to the stand-in server's store, against the record's size:
//    every copy of its text, from the line read to SQLite's row, is in the figure;
//  - the migration command on an export of 2,000,000 records into the store, then again: the
//    second run skips every record, and what its journal holds of the first must not outgrow
//    what the first run needed.
//
//   bench_peak_memory [MEBIBYTES [RECORDS]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/null_server.h"
#include "conversion/steps.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "migrate/migration.h"
#include "tests/support/files.h"

namespace {

constexpr const char* kChildFlag = "--child";
constexpr const char* kMigrateFlag = "--migrate-child";
constexpr double kGoalRerun = 1.5;
constexpr double kGoalMiB = 64;
constexpr double kGoalPerRecord = 4;
constexpr std::size_t kLargestRecordBytes = 50'000'000;

// Every size of record the generator makes, with a long note now and then, up to bytes.
void WriteExport(const std::string& path, std::uint64_t bytes) {
  std::string chunk;
  for (std::size_t i = 0; chunk.size() < (1u << 20); ++i) {
    chunk += bench::ExportLine(bench::MakeRecord(i, "\r\n")) + "\r\n";
  }
  std::string long_note = "\"N\",\"3/4/99\",\"\",\"\",\"Minutes";
  while (long_note.size() < (256u << 10)) long_note += "\r\nanother paragraph of the minutes";
  chunk += long_note + "\",\"jsmith\",\"\"\r\n";
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

// VmHWM of this process, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The measured run, into the store at store_path or, when it is empty, the null server: prints
// VmHWM in KiB, then the run's closing message.
int Child(const std::string& export_path, const std::string& store_path) {
  std::setlocale(LC_ALL, "");  // as the window's toolkit sets it up
  if (!groupware::Initialize()) return 1;
  if (store_path.empty()) {
    bench::RegisterNullServer();
  } else {
    ::setenv("HALVORY_STORE", store_path.c_str(), 1);
    ::setenv("HALVORY_USER", "bench", 1);
    halvory::RegisterServer();
  }
  bench::SilentUi ui(export_path);
  {
    conversion::ProgramState state;
    conversion::ConvertFile(state, ui);
  }
  std::printf("%ld\n%s\n", PeakResidentKiB(), ui.Message().c_str());
  return ui.Failed() ? 1 : 0;
}

// The command's plain run of the export into the store at store_path, its journal in state:
// prints VmHWM in KiB, then the exit status.
int MigrateChild(const std::string& export_path, const std::string& store_path,
                 const std::string& state) {
  std::setlocale(LC_ALL, "");
  if (!groupware::Initialize()) return 1;
  ::setenv("HALVORY_STORE", store_path.c_str(), 1);
  ::setenv("HALVORY_USER", "bench", 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  halvory::RegisterServer();
  migrate::Options options;
  options.export_path = export_path;
  options.quiet = true;
  // The command's closing line would come before the figure.
  std::fflush(stdout);
  const int table = ::dup(STDOUT_FILENO);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  const int status = migrate::Migrate(options, {});
  std::fflush(stdout);
  ::dup2(table, STDOUT_FILENO);
  std::printf("%ld\n%d\n", PeakResidentKiB(), status);
  return status;
}

// One note whose text, in lines of about 40 bytes, makes the record `bytes` long.
void WriteOneRecord(const std::string& path, std::size_t bytes) {
  const std::string head = "\"N\",\"3/4/99\",\"\",\"\",\"Minutes";
  const std::string tail = "\",\"jsmith\",\"\"";
  std::string record = head;
  record.reserve(bytes + 64);
  const std::string line = "\r\nanother line of the very long minutes";
  while (record.size() + line.size() + tail.size() <= bytes) record += line;
  record.append(bytes - record.size() - tail.size(), 'x');
  record += tail;
  record += "\r\n";
  testing_files::WriteFile(path, record);
}

struct ChildResult {
  int status = -1;
  long hwm_kib = -1;
  long maxrss_kib = -1;
  std::string message;
  double seconds = 0;
};

ChildResult RunChild(const std::string& export_path, const std::string& store_path = "",
                     const std::string& state = "") {
  ChildResult result;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (state.empty()) {
      ::execl(self.c_str(), self.c_str(), kChildFlag, export_path.c_str(), store_path.c_str(),
              nullptr);
    } else {
      ::execl(self.c_str(), self.c_str(), kMigrateFlag, export_path.c_str(), store_path.c_str(),
              state.c_str(), nullptr);
    }
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.seconds = bench::Seconds(start);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.maxrss_kib = usage.ru_maxrss;
  }
  std::size_t newline = output.find('\n');
  result.hwm_kib = std::strtol(output.c_str(), nullptr, 10);
  if (newline != std::string::npos) result.message = output.substr(newline + 1);
  while (!result.message.empty() && result.message.back() == '\n') result.message.pop_back();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) return Child(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], kMigrateFlag) == 0) {
    return MigrateChild(argv[2], argv[3], argv[4]);
  }

  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
  testing_files::TempFolder folder;
  const std::string input = folder.File("export.txt");
  WriteExport(input, mebibytes << 20);
  const double size_mib = static_cast<double>(std::filesystem::file_size(input)) / (1 << 20);

  const ChildResult run = RunChild(input);
  if (run.status != 0 || run.hwm_kib <= 0) {
    std::fprintf(stderr, "bench_peak_memory: the run exited %d: %s\n", run.status,
                 run.message.c_str());
    return 1;
  }
  const double hwm_mib = static_cast<double>(run.hwm_kib) / 1024;
  bench::Row("peak resident memory converting the export (MiB)", bench::Fixed(hwm_mib, 1), "<= 64",
             hwm_mib <= kGoalMiB);
  bench::Row("  export size (MiB)", bench::Fixed(size_mib, 1));
  bench::Row("  child's maxrss from getrusage (MiB)",
             bench::Fixed(static_cast<double>(run.maxrss_kib) / 1024, 1));
  bench::Row("  run: folding pass and import (s)", bench::Fixed(run.seconds, 1));
  bench::Row("  posted to a null in-process server, not the store", run.message);

  // The largest record, into the store; the same process on a one-line export is the floor that
  // a record of any size costs.
  const std::string large = folder.File("large/export.txt");
  const std::string small = folder.File("small/export.txt");
  std::filesystem::create_directories(folder.File("large"));
  std::filesystem::create_directories(folder.File("small"));
  WriteOneRecord(large, kLargestRecordBytes);
  WriteOneRecord(small, 100);
  const ChildResult floor = RunChild(small, folder.File("small/halvory.db"));
  const ChildResult record = RunChild(large, folder.File("large/halvory.db"));
  const std::string one_item = "Conversion completed. 1 items converted.";
  if (floor.status != 0 || record.status != 0 || record.message != one_item) {
    std::fprintf(stderr, "bench_peak_memory: the one-record runs exited %d and %d: %s\n",
                 floor.status, record.status, record.message.c_str());
    return 1;
  }
  const double record_mib = static_cast<double>(kLargestRecordBytes) / (1 << 20);
  const double record_peak_mib = static_cast<double>(record.hwm_kib) / 1024;
  const double floor_mib = static_cast<double>(floor.hwm_kib) / 1024;
  const double per_record = record_peak_mib / record_mib;
  bench::Row("peak memory / size of the record, one 50 MB record into the store (ratio)",
             bench::Fixed(per_record, 2), "<= 4.00", per_record <= kGoalPerRecord);
  bench::Row("  record (MiB)", bench::Fixed(record_mib, 1));
  bench::Row("  peak resident memory converting it (MiB)", bench::Fixed(record_peak_mib, 1));
  bench::Row("  the same run on a 100-byte record (MiB)", bench::Fixed(floor_mib, 1));
  bench::Row("  above that, per byte of the record (ratio)",
             bench::Fixed((record_peak_mib - floor_mib) / record_mib, 2));
  bench::Row("  run: folding pass and import (s)", bench::Fixed(record.seconds, 1));

  const std::string records_export = folder.File("migrate/export.txt");
  std::filesystem::create_directories(folder.File("migrate"));
  {
    std::ofstream out(records_export, std::ios::binary);
    for (std::uint64_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(i, "\r\n")) << "\r\n";
    }
  }
  const std::string store = folder.File("migrate/halvory.db");
  const std::string state = folder.File("migrate/state");
  const ChildResult first = RunChild(records_export, store, state);
  const ChildResult again = RunChild(records_export, store, state);
  if (first.status != 0 || again.status != 0) {
    std::fprintf(stderr, "bench_peak_memory: the command's runs exited %d and %d\n", first.status,
                 again.status);
    return 1;
  }
  const double first_mib = static_cast<double>(first.hwm_kib) / 1024;
  const double again_mib = static_cast<double>(again.hwm_kib) / 1024;
  const double rerun = again_mib / first_mib;
  bench::Row("migrate: peak memory of a re-run of a finished export / of its first run (ratio)",
             bench::Fixed(rerun, 2), "<= 1.50", rerun <= kGoalRerun);
  bench::Row("  records", std::to_string(records));
  bench::Row("  first run, every record posted (MiB)", bench::Fixed(first_mib, 1));
  bench::Row("  re-run, every record skipped (MiB)", bench::Fixed(again_mib, 1));
  bench::Row("  runs (s)",
             bench::Fixed(first.seconds, 1) + " and " + bench::Fixed(again.seconds, 1));
  return 0;
}

// Peak resident memory of a whole conversion run (folding pass and import) on a generated
// 1 GiB export, measured in a child process of its own so that nothing the parent touched
// counts. The import posts to a null server in the same process: the store's speed would
// only stretch the run, not change what the converter keeps in memory.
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
#include "conversion/steps.h"
#include "groupware/automation.h"
#include "groupware/named_object.h"

namespace {

constexpr const char* kChildFlag = "--child";
constexpr double kGoalMiB = 64;

// Answers every member the converter calls and keeps nothing: the gets and Add hand back
// another such object, the puts are dropped.
class NullObject final : public groupware::NamedObject {
 public:
  NullObject() {
    for (const char16_t* name :
         {u"Login", u"RootAccount", u"proxy", u"Calendar", u"Messages", u"Add", u"subject",
          u"StartDate", u"EndDate", u"DueDate", u"BodyText", u"OnCalendar"}) {
      AddMember(name, [](groupware::MemberCall& call) {
        if (call.result && !call.IsPut()) {
          *call.result = groupware::Variant(groupware::MakeObject<NullObject>());
        }
      });
    }
  }
};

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

// The measured run: prints VmHWM in KiB, then the run's closing message.
int Child(const std::string& export_path) {
  std::setlocale(LC_ALL, "");  // as the window's toolkit sets it up
  if (!groupware::Initialize()) return 1;
  groupware::RegisterClass("TarvikGroupWareSession",
                           [] { return groupware::MakeObject<NullObject>(); });
  bench::SilentUi ui(export_path);
  {
    conversion::ProgramState state;
    conversion::ConvertFile(state, ui);
  }
  std::printf("%ld\n%s\n", PeakResidentKiB(), ui.Message().c_str());
  return ui.Failed() ? 1 : 0;
}

struct ChildResult {
  int status = -1;
  long hwm_kib = -1;
  long maxrss_kib = -1;
  std::string message;
  double seconds = 0;
};

ChildResult RunChild(const std::string& export_path) {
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
    ::execl(self.c_str(), self.c_str(), kChildFlag, export_path.c_str(), nullptr);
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
  if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return Child(argv[2]);

  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  bench::ScratchFolder folder("memory");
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
  return 0;
}

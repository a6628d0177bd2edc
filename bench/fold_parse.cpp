// Measures the folding pass against copying the same export with cp, and the record parser on
// many short lines against one very long line. Prints one table of figures and ratios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conversion/steps.h"
#include "platform/file_error.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reports the given path as the file box text and discards every message and status change, so the
// conversion runs with no window.
class SilentUi : public conversion::ConversionUi {
 public:
  explicit SilentUi(std::string file) : file_(std::move(file)) {}
  std::string FileBoxText() override { return file_; }
  std::string ProxyBoxText() override { return {}; }
  void ShowBusy(std::string_view) override {}
  void ShowIdle(std::string_view) override {}
  void ProcessMessages() override {}
  void ShowMessage(conversion::MessageKind, std::string_view) override {}
  void CloseWindow() override {}

 private:
  std::string file_;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The same record as the export's, but with the byte \xFE where the export puts CR LF inside the
// note, as a line reaches the parser after folding.
std::string RecordLine(std::size_t i) {
  return "\"A\",\"12/31/97\",\"08:30\",\"09:15\",\"Budget review " + std::to_string(i) +
         "\xFE" "Bring the figures\xFE" "and the slides\",\"jsmith\",\"alee, bkim\",\"Room 4\"";
}

// One chunk of at least 1 MiB is built, then written whole until the total reaches bytes. The file
// is therefore at least the size asked for, rounded up to whole chunks, and empty when bytes is 0.
void WriteExport(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (std::size_t i = 0; chunk.size() < (1 << 20); ++i) {
    chunk += "\"A\",\"12/31/97\",\"08:30\",\"09:15\",\"Budget review " + std::to_string(i) +
             "\r\nBring the figures\r\nand the slides\",\"jsmith\",\"alee, bkim\",\"Room 4\"\r\n";
  }
  for (std::size_t written = 0; written < bytes; written += chunk.size()) out << chunk;
}

// The minimum of the runs is kept, so the first run's cold-cache cost drops out. With runs at 0 it
// returns 1e300.
double BestOf(int runs, const auto& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0 and yields an empty export.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  // Named after the process id, so two runs at once do not share files.
  const fs::path dir = fs::temp_directory_path() / ("mhc-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "export.txt").string();
  WriteExport(input, megabytes << 20);
  const double size_mb = static_cast<double>(fs::file_size(input)) / (1 << 20);

  // Warm the page cache, then take the best of three of each.
  const std::string copy = "cp " + input + " " + (dir / "copy.txt").string();
  const double cp_s = BestOf(3, [&] { (void)std::system(copy.c_str()); });
  SilentUi ui(input);
  const double fold_s = BestOf(3, [&] {
    platform::ClearFileError();
    // The global input file is reopened at the start of each run, so every run folds the whole
    // export from its start.
    conversion::InputFile.OpenRead(input);
    conversion::DelEmbCRLF(ui);
  });
  const int fold_error = platform::TakeFileError();
  // The floor for any pass that reads and writes through user space: a plain block copy.
  const std::string copy_out = (dir / "plain.txt").string();
  const double plain_s = BestOf(3, [&] {
    platform::ByteFile in, out;
    in.OpenRead(input);
    out.Create(copy_out);
    // Ends at end of file, or at an empty block so the loop cannot spin.
    while (!in.AtEnd()) {
      auto block = in.ReadAhead();
      if (block.empty()) break;
      out.WriteBytes(block);
      in.Consume(block.size());
    }
    out.Close();
  });

  constexpr std::size_t kLines = 1000000;
  std::vector<std::string> lines;
  lines.reserve(kLines);
  std::size_t short_bytes = 0;
  for (std::size_t i = 0; i < kLines; ++i) {
    lines.push_back(RecordLine(i));
    short_bytes += lines.back().size();
  }
  const double short_s = BestOf(3, [&] {
    for (const std::string& line : lines) {
      // The copy is made inside the timed loop both here and for the long line, so both per-byte
      // figures include copying.
      std::string work = line;
      // Every parse starts from a value-initialized fieldtyp, the same state the long line's parse
      // starts from.
      conversion::CurRecord = conversion::fieldtyp();
      conversion::GetFields(work);
    }
  });

  std::string text = "Long note";
  while (text.size() < (50u << 20)) text += "\xFE" "another line of the same long note";
  const std::string long_line = "\"N\",\"1/2/05\",\"\",\"\",\"" + text + "\",\"jsmith\",\"\"";
  const double long_s = BestOf(3, [&] {
    std::string work = long_line;
    conversion::CurRecord = conversion::fieldtyp();
    conversion::GetFields(work);
  });

  // For example, 2 s over 100,000,000 bytes gives 20 ns per byte.
  const double short_ns_per_byte = short_s * 1e9 / static_cast<double>(short_bytes);
  const double long_ns_per_byte = long_s * 1e9 / static_cast<double>(long_line.size());
  std::printf("%-44s %12s %12s\n", "figure", "measured", "goal");
  std::printf("%-44s %12.2f %12s\n", "folding pass / cp, wall time (ratio)", fold_s / cp_s,
              "<= 1.10");
  std::printf("%-44s %12.1f\n", "  export size (MiB)", size_mb);
  std::printf("%-44s %12.3f\n", "  cp (s)", cp_s);
  std::printf("%-44s %12.3f\n", "  folding pass (s)", fold_s);
  std::printf("%-44s %12.3f\n", "  plain read/write copy, same buffers (s)", plain_s);
  std::printf("%-44s %12.0f\n", "parser, short lines per second", kLines / short_s);
  std::printf("%-44s %12.2f\n", "parser, one 50 MB line (s)", long_s);
  // Near 1 means the parser's cost per byte does not grow with line length.
  std::printf("%-44s %12.2f %12s\n", "long line / short lines, per byte (ratio)",
              long_ns_per_byte / short_ns_per_byte, "<= 1.20");
  // The folder and the export, copies and plain output in it are removed before exit.
  fs::remove_all(dir);
  // Only the folding pass's file error sets the exit status; the cp status is not checked.
  return fold_error == 0 ? 0 : 1;
}

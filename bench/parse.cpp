// The record parser against a single pass over the same folded record lines that finds every
// field and copies nothing, which no parser that fills a record can beat: lines per second,
// parsing only. Python's csv module, on the same file, for scale.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "conversion/steps.h"
#include "tests/support/files.h"

namespace {

constexpr std::size_t kLines = 1000000;
constexpr int kRuns = 3;

std::vector<std::string> ReadLines(const std::string& path) {
  const std::string all = testing_files::ReadFile(path);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.emplace_back(all, at, end - at);
    at = end + 1;
  }
  return lines;
}

// The Python interpreter's figure: it prints lines per second, or nothing when it failed.
double PythonLinesPerSecond(const std::string& python, const std::string& script,
                            const std::string& lines_file) {
  const std::string command =
      "'" + python + "' '" + script + "' '" + lines_file + "' " + std::to_string(kRuns);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  double rate = 0;
  if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
  return ::pclose(pipe) == 0 ? rate : 0;
}

// One pass over a line that finds each field's bounds, as views into the line: what any parser
// must at least do. Returns the bytes of the fields, so the pass cannot be left out.
std::size_t ScanFields(std::string_view line) {
  std::size_t bytes = 0;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      bytes += std::string_view(line).substr(start, i - start).size();
      start = i + 1;
    }
  }
  return bytes + line.size() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_parse PYTHON parse_csv.py\n");
    return 2;
  }
  testing_files::TempFolder folder;
  // Folded lines, as the import stage reads them: breaks in notes are BreakMark bytes.
  const std::string lines_file = folder.File("lines.txt");
  {
    std::ofstream out(lines_file, std::ios::binary);
    const std::string mark(1, conversion::BreakMark);
    for (std::size_t i = 0; i < kLines; ++i)
      out << bench::ExportLine(bench::MakeRecord(i, mark)) << '\n';
  }
  const std::vector<std::string> lines = ReadLines(lines_file);

  std::size_t touched = 0;
  std::string work;
  conversion::ProgramState state;
  const double parse_s = bench::BestOf(kRuns, [&] {
    for (const std::string& line : lines) {
      work = line;  // the parser consumes its line, as the import stage's line buffer
      conversion::ResetRecord(state);  // as the import stage resets it
      conversion::GetFields(state, work);
      const conversion::fieldtyp& r = state.CurRecord;
      touched += r.Date.size() + r.StartTime.size() + r.EndTime.size() + r.Subject.size() +
                 r.Originator.size() + r.People.size() + r.Resources.size() + r.Notes.size();
    }
  });
  const double parser_rate = static_cast<double>(lines.size()) / parse_s;
  std::size_t scanned = 0;
  const double scan_s = bench::BestOf(kRuns, [&] {
    for (const std::string& line : lines) scanned += ScanFields(line);
  });
  const double scanner_rate = static_cast<double>(lines.size()) / scan_s;
  const double python_rate = PythonLinesPerSecond(argv[1], argv[2], lines_file);
  if (python_rate <= 0 || touched == 0 || scanned == 0 || lines.size() != kLines) {
    std::fprintf(stderr, "bench_parse: the Python run gave no figure\n");
    return 1;
  }

  const double ratio = parser_rate / scanner_rate;
  bench::Row("parser / a scan that copies nothing, lines per second (ratio)",
             bench::Fixed(ratio, 2), ">= 0.30", ratio >= 0.30);
  bench::Row("  record lines, same file for all", std::to_string(lines.size()));
  bench::Row("  parser (lines/s)", bench::Fixed(parser_rate, 0));
  bench::Row("  single-pass field scan (lines/s)", bench::Fixed(scanner_rate, 0));
  bench::Row("  Python csv.reader (lines/s)", bench::Fixed(python_rate, 0));
  bench::Row("  parser / Python csv (ratio)", bench::Fixed(parser_rate / python_rate, 1));
  return 0;
}

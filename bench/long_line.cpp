// The record parser on one 50 MB line against two 25 MB lines of the same kind, per byte:
// cutting a line must cost time linear in its length. Both lengths are far beyond the
// processor's caches, so the figure compares lengths, not a line that fits in a cache with one
// that does not; a parser quadratic in the length would read 2. The allocator is told to map
// every large buffer afresh: by default it keeps buffers up to 32 MB for reuse and maps larger
// ones anew, which would weigh on the long line alone.
#include <malloc.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "conversion/steps.h"

namespace {

constexpr int kRuns = 3;

// A note record whose text, lines joined by BreakMark, is at least text_bytes long.
std::string NoteLine(std::size_t text_bytes) {
  std::string text = "Long note";
  while (text.size() < text_bytes) {
    text += conversion::BreakMark;
    text += "another line of the same long note";
  }
  return "\"N\",\"1/2/05\",\"\",\"\",\"" + text + "\",\"jsmith\",\"\"";
}

// Seconds per byte over the lines, best of the runs.
double SecondsPerByte(const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  std::string work;
  conversion::ProgramState state;
  const double seconds = bench::BestOf(kRuns, [&] {
    for (const std::string& line : lines) {
      work = line;
      conversion::ResetRecord(state);  // as the import stage resets it
      conversion::GetFields(state, work);
    }
  });
  return seconds / static_cast<double>(bytes);
}

}  // namespace

int main() {
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  const std::vector<std::string> long_line{NoteLine(50'000'000)};
  const std::vector<std::string> medium_lines(2, NoteLine(25'000'000));
  const double long_per_byte = SecondsPerByte(long_line);
  const double medium_per_byte = SecondsPerByte(medium_lines);

  const double ratio = long_per_byte / medium_per_byte;
  bench::Row("one 50 MB line / two 25 MB lines, per byte (ratio)", bench::Fixed(ratio, 2),
             "<= 1.20", ratio <= 1.20);
  bench::Row("  one 50 MB line (ns/byte)", bench::Fixed(long_per_byte * 1e9, 3));
  bench::Row("  two 25 MB lines (ns/byte)", bench::Fixed(medium_per_byte * 1e9, 3));
  bench::Row("  one 50 MB line (s)",
             bench::Fixed(long_per_byte * static_cast<double>(long_line[0].size()), 3));
  return 0;
}

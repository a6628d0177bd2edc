// What the benchmarks share: a silent window, timing, generated export records, and the row
// format that bench/run gathers into one table. Their scratch folders are the tests'
// (tests/support/files.h).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/ui.h"
#include "migrate/migration.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Caches warm after the first run; the best run is the one least disturbed by the other
// builds that share this machine.
template <class Work>
double BestOf(int runs, const Work& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, Seconds(start));
  }
  return best;
}

// User and system time of this process so far: what other programs on a shared machine and
// waits for the disk do not move.
inline double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The middle value (the mean of the two middle ones for an even count); a burst of another
// program's work moves it less than it moves a sum.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The migration command's run as told, timed; a run that does not exit with 0 ends the
// benchmark, since its time would measure something else.
inline double TimedMigrate(const migrate::Options& options) {
  const auto start = Clock::now();
  const int status = migrate::Migrate(options, {});
  const double seconds = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "bench: the command's run exited with %d\n", status);
    std::exit(1);
  }
  return seconds;
}

// The window of a conversion run that nobody watches; keeps the last message box's text so a
// benchmark can tell a completed run from a failed one.
class SilentUi : public conversion::ConversionUi {
 public:
  explicit SilentUi(std::string file) : file_(std::move(file)) {}
  std::string FileBoxText() override { return file_; }
  std::string ProxyBoxText() override { return {}; }
  void ShowBusy(std::string_view) override {}
  void ShowIdle(std::string_view) override {}
  void ProcessMessages() override {}
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override {
    error_ = kind == conversion::MessageKind::kError;
    message_ = text;
  }
  void CloseWindow() override {}

  [[nodiscard]] bool Failed() const { return error_; }
  [[nodiscard]] const std::string& Message() const { return message_; }

 private:
  std::string file_;
  std::string message_;
  bool error_ = false;
};

// One exported calendar record, before it is written out.
struct Record {
  char kind;          // 'A' appointment, 'N' note, 'T' task
  std::string date;   // month/day/two-digit year, as the export has it
  std::string start;  // appointments only
  std::string end;
  std::string text;  // subject, then the note's further lines, joined by line_break
  std::string originator;
  std::string people;
  std::string resources;  // appointments only
};

// A calendar's mix: half appointments, a quarter each notes and tasks; three records in four
// carry a note of several lines.
inline Record MakeRecord(std::size_t i, std::string_view line_break) {
  static constexpr char kKinds[] = {'A', 'A', 'N', 'T'};
  static constexpr const char* kYears[] = {"97", "98", "99", "00", "01", "02", "03", "04"};
  Record record;
  record.kind = kKinds[i % 4];
  record.date =
      std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1) + "/" + kYears[i / 7 % 8];
  if (record.kind == 'A') {
    record.start = std::to_string(8 + i % 9) + ":30";
    record.end = std::to_string(9 + i % 9) + ":15";
    record.resources = "Room " + std::to_string(i % 7 + 1);
  }
  record.text = "Budget review " + std::to_string(i);
  if (i % 4 != 3) {
    record.text += std::string(line_break) + "Bring the figures" + std::string(line_break) +
                   "and the slides for the second quarter";
  }
  record.originator = "jsmith";
  record.people = "alee, bkim";
  return record;
}

// The record as the export lists it: quoted fields separated by commas, no line end.
inline std::string ExportLine(const Record& record) {
  std::string line;
  const auto field = [&line](std::string_view text) {
    line += line.empty() ? "\"" : ",\"";
    line += text;
    line += '"';
  };
  field(std::string_view(&record.kind, 1));
  for (const std::string* text : {&record.date, &record.start, &record.end, &record.text,
                                  &record.originator, &record.people}) {
    field(*text);
  }
  if (record.kind == 'A') field(record.resources);
  return line;
}

// One row of bench/run's table, tab-separated: what is measured, the figure, and for a
// figure with a goal, the goal and whether it is met.
inline void Row(std::string_view figure, std::string_view measured) {
  std::printf("%.*s\t%.*s\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(measured.size()), measured.data());
  std::fflush(stdout);
}
inline void Row(std::string_view figure, std::string_view measured, std::string_view goal,
                bool met) {
  std::printf("%.*s\t%.*s\t%.*s\t%s\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(measured.size()), measured.data(), static_cast<int>(goal.size()),
              goal.data(), met ? "met" : "MISSED");
  std::fflush(stdout);
}

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace bench

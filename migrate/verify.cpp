// --verify: the proof a migration ends with. The target and the export are read, nothing is
// posted, and every record is found in the target as often as the export holds it, or named.
#include "migrate/verify.h"

#include <exception>
#include <memory>
#include <string>

#include "migrate/export_run.h"
#include "migrate/target_reading.h"

namespace migrate {
namespace {

// A count of 1 gives "1 extra copy" and 2 gives "2 extra copies".
std::string Copies(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " extra copy" : " extra copies");
}

}  // namespace

bool VerifyExport(const Options& options, const Environment& environment, Report& report,
                  const std::string& export_path, const std::string& proxy, Totals& totals) {
  // A file prefix is added only when there is a plan, since several exports then share the
  // messages.
  const std::string told = options.plan.empty() ? "" : export_path + ": ";
  try {
    // This is thrown inside the try, so a system with no reader fails like any other read failure:
    // it is printed and the function returns false.
    if (!environment.targets) throw std::runtime_error("this system's calendars cannot be read");
    // The target is opened read-only, since verifying posts nothing.
    const std::unique_ptr<TargetContents> target = environment.targets(proxy, true);
    // How often the export holds each content, before any record is judged: the last copy of a
    // content is where the target's extra copies are told.
    Ordinals in_export;
    RecordLines(export_path, true)
        .ForEach([&](std::uint64_t, std::string_view, const conversion::fieldtyp* record) {
          if (!record) return;
          // Records with no content are not counted here; the second pass likewise gives them no
          // ordinal, so the counts match.
          if (const auto content = target->ContentOf(*record)) (void)in_export.Next(*content);
        });
    Ordinals seen;
    const bool reported = !options.report.empty();
    RecordLines(export_path, true)
        .ForEach(
            [&](std::uint64_t number, std::string_view, const conversion::fieldtyp* record) {
              // Each line starts as missing; kind, date and subject are filled only when a report
              // is written.
              RecordLine line{number, "", "", "", Outcome::kMissing, ""};
              if (record && reported) {
                if (record->Kind != 0) line.kind = std::string(1, record->Kind);
                line.date = record->Date;
                line.subject = record->Subject;
              }
              const auto content = record ? target->ContentOf(*record) : std::nullopt;
              if (!content) {
                line.reason = "the " + target->Name() + " would not take it";
              } else {
                const std::uint64_t ordinal = seen.Next(*content);
                const Holding holding = target->Find(*content, ordinal);
                std::uint64_t extra = 0;
                // Extra copies are probed only at a content's last copy. For example, if the
                // export holds a content twice and the target holds it three times, ordinal 2
                // equals the count, Find(3) is there and Find(4) is not, so extra is 1.
                if (holding == Holding::kThere && ordinal == in_export.Count(*content)) {
                  while (target->Find(*content, ordinal + extra + 1) == Holding::kThere) ++extra;
                }
                // A changed or missing copy is reported as such before any extra copies are
                // considered.
                if (holding == Holding::kChanged) {
                  line.outcome = Outcome::kChanged;
                  line.reason = "the " + target->Name() + " holds other content under its name";
                } else if (holding == Holding::kMissing) {
                  line.reason = "not in the " + target->Name();
                } else if (extra > 0) {
                  line.outcome = Outcome::kExtraCopies;
                  line.reason = "the " + target->Name() + " holds " + Copies(extra) + " of it";
                } else {
                  line.outcome = Outcome::kThere;
                }
              }
              // Only lines not found intact are printed, but every line is counted and added to
              // the report.
              if (line.outcome != Outcome::kThere) {
                PrintError(told + "line " + std::to_string(number) + ": " +
                           std::string(OutcomeName(line.outcome)) + ", " + line.reason);
              }
              totals.Count(line.outcome);
              report.Add(line);
            },
            true);
  } catch (const std::exception& error) {
    // A read failure in either pass ends this export: lines already added stay in the report, and
    // a row failure is added.
    PrintError(told + error.what());
    report.AddRowFailure(error.what());
    return false;
  }
  // True means the export was read through; missing or changed records show only in totals and the
  // report.
  return true;
}

}  // namespace migrate

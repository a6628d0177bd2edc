// What a front end other than the window may ask of the import loop, one record line at a
// time: to leave a line out, to check a record rather than post it, to hear how each one ended,
// and to go on after a record that failed. The window passes none: the loop then posts every
// record line and lets the first error end the run.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "conversion/conversion.h"

namespace conversion {

// What a run did, as a front end other than the window reports it.
struct RunResult {
  enum class Calendar { kNone, kOwn, kProxy };
  Calendar calendar = Calendar::kNone;  // where the records go; kNone when the run ended first
  bool fell_back = false;               // the proxy was refused: the own calendar took its place
  std::uint64_t items = 0;              // converted (for a run that only checks: found fit to post)
  bool failed = false;                  // an error box ended the run, or it could not start
};

class RecordHooks {
 public:
  // For a run that only checks, before the fold: the server's answers, judged by its own rules
  // without changing it, and said by the run in its own words, as a run that reaches it would.
  // The log-on's refusal is raised, as the log-on raises it; false when the proxy (if any) would
  // be refused.
  [[nodiscard]] virtual bool CheckTarget(std::string_view /*proxy*/) { return true; }
  // The import is about to read its first line, into the calendar run says.
  virtual void Begin(const RunResult& run) = 0;
  // Every line of the folded file, short ones too, before anything is done with it; false
  // leaves it out (nothing is parsed, posted or counted).
  [[nodiscard]] virtual bool TakeLine(std::string_view folded_line, bool short_line) = 0;
  // CurRecord is parsed: creates its item (PostToHV does), or only checks it, or leaves it
  // out; true counts it as converted.
  [[nodiscard]] virtual bool Post(ProgramState& state) = 0;
  // Parsing or posting the record raised error; true goes on with the next line, false lets the
  // error end the run as it would without hooks.
  [[nodiscard]] virtual bool Failed(const fieldtyp& record, const std::exception& error) = 0;

 protected:
  ~RecordHooks() = default;
};

}  // namespace conversion

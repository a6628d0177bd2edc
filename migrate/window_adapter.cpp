// The run's window: the engine's boxes as lines of text, and the engine's run itself.
#include <cstdio>
#include <exception>
#include <string>

#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "migrate/signals.h"
#include "platform/os_file.h"

namespace migrate {

namespace {

// Why the file cannot be opened for reading, found by trying once more; empty when it can now.
std::string WhyNotOpened(const std::string& path) {
  platform::os::Handle handle = platform::os::kNoHandle;
  const platform::FileError error = platform::os::OpenForReading(path, handle);
  if (!error.Failed()) {
    (void)platform::os::Close(handle);
    return "";
  }
  return error.Text();
}

}  // namespace

void PrintLine(std::FILE* to, std::string_view text) {
  ClearProgressLine();
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

void PrintError(std::string_view text) {
  PrintLine(stderr, "morvane-migrate: " + std::string(text));
}

std::FILE* InformationStream(const Options& options) {
  return options.report == "-" ? stderr : stdout;
}

void ExportRun::Tell(std::string_view text) {
  // A plan's message says which of its exports it is about.
  const std::string line =
      options_.plan.empty() ? std::string(text) : export_path_ + ": " + std::string(text);
  last_error_ = std::string(text);
  PrintError(line);
}

std::string ExportRun::ProxyBoxText() {
  export_opened_ = true;
  return proxy_;
}

void ExportRun::ShowNote(std::string_view text) {
  export_opened_ = true;
  PrintError(text);
}

void ExportRun::ShowMessage(conversion::MessageKind kind, std::string_view text) {
  // Every box of a run comes after the server was brought to rest.
  Rested();
  // The engine counts what it handed over; the answers, all in now, say what the target kept:
  // a group lost at its commit, a put refused or an item already there is no conversion. A dry
  // run's count is of what it would convert.
  const std::string box =
      options_.dry_run ? std::string(text) : conversion::RecountedText(text, totals_.posted);
  if (kind == conversion::MessageKind::kInformation) {
    PrintLine(InformationStream(options_), box);
    return;
  }
  if (!export_opened_) {
    // The box's text says no more than the window's, and the report keeps it; the line adds
    // the file (a plan's line names it already) and the cause.
    const std::string why = WhyNotOpened(export_path_);
    if (!why.empty()) {
      Tell(box + " (" + (options_.plan.empty() ? export_path_ + ": " : "") + why + ")");
      last_error_ = box;
      return;
    }
  }
  Tell(box);
}

bool ExportRun::Run(conversion::ProgramState& state) {
  state_ = &state;
  conversion::RunResult result;
  try {
    result = options_.dry_run ? conversion::CheckFile(state, *this, *this)
                              : conversion::ConvertFile(state, *this, this);
    failed_ = result.failed;
  } catch (const Stopped&) {
    // The engine brought the server to rest before letting the stop go.
    Rested();
    interrupted_ = true;
  } catch (const std::exception& error) {
    // The engine brought the server to rest before letting the error go: what was posted
    // before it is kept.
    try {
      groupware::BringToRest(state.Session);
      Rested();
    } catch (const std::exception&) {
    }
    // The report's failure is told once, by the command, as it ends.
    report_failed_ = IsCommandError(error, CommandError::Kind::kReport);
    if (!report_failed_) Tell(conversion::ErrorBoxText(error.what()));
    failed_ = true;
  }
  // Lines still waiting for an answer after a rest that failed: never a record left out.
  ReleaseLines(true);
  try {
    if (journal_) journal_->Withdraw();
  } catch (const CommandError& error) {
    // Told already when the journal's failure ended the run.
    if (!failed_) Tell(error.what());
    failed_ = true;
  }
  progress_.Finish();
  // Not counted as converted, and no failure either: said on a line of its own.
  if (on_the_server_ > 0) {
    PrintLine(InformationStream(options_), std::to_string(on_the_server_) +
                                               " items were on the server already; none was put "
                                               "there twice.");
  }
  if (options_.dry_run && !failed_ && !interrupted_) {
    PrintLine(InformationStream(options_),
              "Dry run completed. " + std::to_string(result.items) + " items would be converted.");
  }
  return !failed_ && !interrupted_ && totals_.failed == 0;
}

}  // namespace migrate

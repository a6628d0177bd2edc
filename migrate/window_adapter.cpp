// The run's window: the engine's boxes as lines of text, and the engine's run itself.
#include <cstdio>
#include <exception>

#include "app/core/texts.h"
#include "groupware/automation.h"
#include "migrate/export_run.h"
#include "migrate/signals.h"

namespace migrate {

void PrintLine(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

void ExportRun::ShowMessage(conversion::MessageKind kind, std::string_view text) {
  // Every box of a run comes after the server was brought to rest.
  Rested();
  if (kind == conversion::MessageKind::kInformation) {
    PrintLine(stdout, text);
    return;
  }
  PrintError(text);
  if (stages_begun_) {
    failed_ = true;
  } else {
    error_before_stages_ = true;
  }
}

bool ExportRun::Run(conversion::ProgramState& state) {
  state_ = &state;
  if (options_.dry_run) return RunDry(state);
  try {
    conversion::ConvertFile(state, *this, this);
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
    PrintError(app::core::ErrorBoxText(error.what()));
    failed_ = true;
  }
  if (journal_) journal_->Withdraw();
  progress_.Finish();
  // An error box that ended the run before its stages (the export, the login).
  if (error_before_stages_) failed_ = true;
  return !failed_ && !interrupted_ && totals_.failed == 0;
}

}  // namespace migrate

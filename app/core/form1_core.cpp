#include "app/core/form1_core.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "app/core/form1_controls.h"
#include "conversion/engine.h"
#include "platform/paths.h"

namespace app::core {
namespace {
bool current_folder_rule = false;
}  // namespace

void SetCurrentFolderRule(bool on) { current_folder_rule = on; }

bool CurrentFolderRule() { return current_folder_rule; }

std::vector<std::size_t> CreationOrder() {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < std::size(kForm1Controls); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return kForm1Controls[a].tab_order < kForm1Controls[b].tab_order;
  });
  return order;
}

void Form1Core::FormCreate() { SetCurrentFolderRule(true); }

void Form1Core::Click(ClickHandler handler) {
  // No default: a handler added to the enumeration and not here fails the build (-Wswitch).
  switch (handler) {
    case ClickHandler::kNone:
      return;
    case ClickHandler::kBitBtn1Click:
      BitBtn1Click();
      return;
    case ClickHandler::kButton1Click:
      Button1Click();
      return;
  }
}

template <class Handler>
void Form1Core::RunHandler(Handler handler) {
  // A click that waited in the queue until a run (or the Open dialog) processed messages.
  if (busy_) return;
  busy_ = true;
  try {
    handler();
  } catch (const std::exception& error) {
    view_.ShowErrorBox(conversion::ErrorBoxText(error.what()));
  }
  busy_ = false;
}

void Form1Core::BitBtn1Click() {
  RunHandler([this] {
    // ProgramDir is empty until a run has passed its login.
    std::string start = state_.ProgramDir;
    if (start.empty() && CurrentFolderRule()) start = view_.CurrentFolder();
    const std::optional<std::string> chosen = view_.ExecuteOpenDialog(start);
    if (!chosen) return;
    view_.SetFileBoxText(*chosen);
    // As the standard Windows dialog does by default: the current folder follows the pick, so
    // a bare name typed into the File box later resolves in the folder just picked from. Only
    // the folder a later bare name means changes; the File box holds the full path.
    view_.SetCurrentFolder(platform::FolderOf(*chosen));
  });
}

void Form1Core::Button1Click() {
  RunHandler([this] { conversion::ConvertFile(state_, *this); });
}

void Form1Core::ShowBusy(std::string_view caption) {
  view_.ShowWaitCursor(true);
  view_.ShowConvertCaption(caption);
}

void Form1Core::ShowIdle(std::string_view caption) {
  view_.ShowConvertCaption(caption);
  view_.ShowWaitCursor(false);
}

void Form1Core::ShowMessage(conversion::MessageKind kind, std::string_view text) {
  view_.ShowMessageDialog(kind, text);
}

}  // namespace app::core

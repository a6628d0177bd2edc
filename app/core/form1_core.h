// Form1's logic, written once for both windows: the handlers (FormCreate, BitBtn1Click,
// Button1Click), the busy guard, the cursor and caption changes a run asks for, and the Open
// dialog's folder rules. Each toolkit's window implements Form1View and forwards its events
// here, as conversion::ConversionUi serves the engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/form1_controls.h"
#include "conversion/engine.h"

namespace app::core {

// What the core asks of a toolkit's window. Texts are 8-bit in the system code page; paths are
// the file system's bytes.
class Form1View {
 public:
  [[nodiscard]] virtual std::string FileBoxText() = 0;
  [[nodiscard]] virtual std::string ProxyBoxText() = 0;
  virtual void SetFileBoxText(std::string_view path) = 0;
  // The hourglass over the window and the Convert button (not over the other controls), or
  // the usual cursors again.
  virtual void ShowWaitCursor(bool waiting) = 0;
  // The Convert button's caption, painted at once: no message may come to paint it.
  virtual void ShowConvertCaption(std::string_view caption) = 0;
  virtual void ProcessMessages() = 0;
  virtual void ShowMessageDialog(conversion::MessageKind kind, std::string_view text) = 0;
  // The standard error box showing exactly this text.
  virtual void ShowErrorBox(std::string_view text) = 0;
  // OpenDialog1, modal, starting in start_folder (empty: where the dialog itself would start);
  // the chosen file's full path, or nothing when the user cancels.
  [[nodiscard]] virtual std::optional<std::string> ExecuteOpenDialog(
      const std::string& start_folder) = 0;
  // The process's current folder; setting it fails quietly when the folder cannot be entered.
  [[nodiscard]] virtual std::string CurrentFolder() = 0;
  virtual void SetCurrentFolder(const std::string& folder) = 0;
  // Closes the window once the handler has returned.
  virtual void Close() = 0;

 protected:
  ~Form1View() = default;
};

// The dialogs' current-folder rule (one for the process, as the dialogs' own setting is):
// while on, an Open dialog whose start folder is empty starts in the process's current folder.
void SetCurrentFolderRule(bool on);
[[nodiscard]] bool CurrentFolderRule();

// The rows of kForm1Controls in the order a shell creates their controls: the controls that
// take no focus first, then the others by their tab order (so creation order is tab order).
[[nodiscard]] std::vector<std::size_t> CreationOrder();

class Form1Core final : public conversion::ConversionUi {
 public:
  explicit Form1Core(Form1View& view) : view_(view) {}
  Form1Core(const Form1Core&) = delete;
  Form1Core& operator=(const Form1Core&) = delete;

  // The window's creation handler: turns the current-folder rule on.
  void FormCreate();
  // A click on a control, given the handler its row of the table names.
  void Click(ClickHandler handler);
  void BitBtn1Click();
  void Button1Click();
  // A run or the Open dialog is in progress: clicks are ignored.
  [[nodiscard]] bool Busy() const { return busy_; }
  // The program's state, which the window owns for its lifetime.
  [[nodiscard]] conversion::ProgramState& State() { return state_; }

  [[nodiscard]] std::string FileBoxText() override { return view_.FileBoxText(); }
  [[nodiscard]] std::string ProxyBoxText() override { return view_.ProxyBoxText(); }
  void ShowBusy(std::string_view caption) override;
  void ShowIdle(std::string_view caption) override;
  void ProcessMessages() override { view_.ProcessMessages(); }
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override;
  void CloseWindow() override { view_.Close(); }

 private:
  // Runs a handler under the busy guard; what it raises ends here, in the standard error box.
  template <class Handler>
  void RunHandler(Handler handler);

  Form1View& view_;
  bool busy_ = false;
  // The program's state lives as long as the window: its destructor releases it in shut-down
  // order, before the application shuts the automation library down.
  conversion::ProgramState state_;
};

}  // namespace app::core

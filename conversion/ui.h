// The one window as the engine sees it. Texts are 8-bit, in the system code page.
#pragma once

#include <string>
#include <string_view>

namespace conversion {

enum class MessageKind { kError, kInformation };

class ConversionUi {
 public:
  // The File box and the proxy box, as they stand, untrimmed.
  [[nodiscard]] virtual std::string FileBoxText() = 0;
  [[nodiscard]] virtual std::string ProxyBoxText() = 0;
  // Hourglass over the window and the Convert button, caption on the Convert button, painted
  // at once: the stages that follow process no window messages.
  virtual void ShowBusy(std::string_view caption) = 0;
  // Default cursors back, and the Convert button's caption.
  virtual void ShowIdle(std::string_view caption) = 0;
  // Handles the window messages that are waiting, once.
  virtual void ProcessMessages() = 0;
  // A modal message dialog titled "Error" or "Information" with one OK button.
  virtual void ShowMessage(MessageKind kind, std::string_view text) = 0;
  // Asks the main window to close once the handler has returned.
  virtual void CloseWindow() = 0;
  // A line for a person who started the program from a terminal, beside the boxes: on standard
  // error after the program's name.
  virtual void ShowNote(std::string_view text);

 protected:
  ~ConversionUi() = default;
};

}  // namespace conversion

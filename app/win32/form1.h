// The main window, Form1, as a native Windows window: the File box, the proxy box, the Open and
// Convert buttons and the instructions, laid out from the same control table as the Qt window.
// It is the window the conversion engine drives.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "conversion/ui.h"

namespace app::win32 {

// The property that marks a window hidden while the application is minimised.
inline constexpr char kHiddenWithApplication[] = "MorvaneConverterHidden";

class TForm1 final : public conversion::ConversionUi {
 public:
  // owner: the application's window, which carries the task-bar button; none for a window of
  // its own.
  explicit TForm1(HINSTANCE instance, HWND owner = nullptr);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  [[nodiscard]] HWND Handle() const { return Form1; }
  // Shows the window centred on the screen, with the focus in the File box.
  void Show(int show_command);
  // Hands a message to the window's keyboard navigation (Tab, Alt+O, Alt+C); true when used.
  bool Navigate(MSG& message);

  [[nodiscard]] std::string FileBoxText() override;
  [[nodiscard]] std::string ProxyBoxText() override;
  void ShowBusy(std::string_view caption) override;
  void ShowIdle(std::string_view caption) override;
  void ProcessMessages() override;
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override;
  void CloseWindow() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  [[nodiscard]] int Scaled(int pixels_at_96_dpi) const;
  void DrawBitBtn1(const DRAWITEMSTRUCT& item);
  void SetWaitCursor(bool waiting);

  void FormCreate();
  void BitBtn1Click();
  void Button1Click();
  // Runs a handler; what it raises ends here, in the standard error box.
  template <class Handler>
  void RunHandler(Handler handler);

  HINSTANCE instance_;
  HWND owner_;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HICON open_picture_ = nullptr;
  HICON open_greyed_ = nullptr;

  HWND Form1 = nullptr;
  HWND Label1 = nullptr;
  HWND Edit1 = nullptr;
  HWND BitBtn1 = nullptr;
  HWND Label2 = nullptr;
  HWND Edit2 = nullptr;
  HWND Label3 = nullptr;
  HWND Memo1 = nullptr;
  HWND Button1 = nullptr;

  HWND saved_focus_ = nullptr;
  bool busy_ = false;     // a run or the Open dialog is in progress
  bool waiting_ = false;  // the hourglass is up
};

}  // namespace app::win32

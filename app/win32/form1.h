// The main window, Form1, as a native Windows window: a thin shell over the core's Form1. It
// creates the controls from the control table, hands their clicks to the core, and draws what
// the core asks.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/core/form1_core.h"

namespace app::win32 {

// The property that marks a window hidden while the application is minimised.
inline constexpr char kHiddenWithApplication[] = "MorvaneConverterHidden";

class TForm1 final : private core::Form1View {
 public:
  // owner: the application's window, which carries the task-bar button; none for a window of
  // its own.
  explicit TForm1(HINSTANCE instance, HWND owner = nullptr);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  [[nodiscard]] HWND Handle() const { return window_; }
  // The window's logic, which is also what the conversion engine drives.
  [[nodiscard]] core::Form1Core& Core() { return core_; }
  // Shows the window centred on the screen, with the focus in the File box.
  void Show(int show_command);
  // Hands a message to the window's keyboard navigation (Tab, Alt+O, Alt+C); true when used.
  bool Navigate(MSG& message);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // The font and the Open button's pictures for a resolution, which becomes the window's.
  void LoadDrawingTools(int dpi);
  static void ReleaseDrawingTools(HFONT font, HICON picture, HICON greyed);
  [[nodiscard]] RECT FrameForClientArea() const;
  void ChangeDpi(int dpi, const RECT& suggested);
  // Every control at its place in the table, scaled to the window's resolution, in its font.
  void LayOutControls();
  [[nodiscard]] int Scaled(int pixels_at_96_dpi) const;
  void AutoSizeLabel(HWND label);
  void FitMemoLines();
  void MoveFocus(HWND to);
  void DrawBitBtn1(const DRAWITEMSTRUCT& item);

  // core::Form1View. The boxes are edit controls, their text already 8-bit.
  [[nodiscard]] std::string FileBoxText() override;
  [[nodiscard]] std::string ProxyBoxText() override;
  void SetFileBoxText(std::string_view path) override;
  // The hourglass is answered in WM_SETCURSOR; the caption is painted with RedrawWindow.
  void ShowWaitCursor(bool waiting) override;
  void ShowConvertCaption(std::string_view caption) override;
  // A loop of its own, through Navigate, as the program's message loop.
  void ProcessMessages() override;
  // The system's message boxes and its standard Open dialog.
  void ShowMessageDialog(conversion::MessageKind kind, std::string_view text) override;
  void ShowErrorBox(std::string_view text) override;
  [[nodiscard]] std::optional<std::string> ExecuteOpenDialog(
      const std::string& start_folder) override;
  [[nodiscard]] std::string CurrentFolder() override;
  void SetCurrentFolder(const std::string& folder) override;
  // Posted, so that the handler returns first.
  void Close() override;

  core::Form1Core core_{*this};
  HINSTANCE instance_;
  HWND owner_;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HICON open_picture_ = nullptr;
  HICON open_greyed_ = nullptr;

  HWND window_ = nullptr;  // the main window itself
  HWND Edit1 = nullptr;
  HWND BitBtn1 = nullptr;
  HWND Edit2 = nullptr;
  HWND Memo1 = nullptr;
  HWND Button1 = nullptr;

  HWND saved_focus_ = nullptr;
  bool waiting_ = false;  // the hourglass is up
};

}  // namespace app::win32

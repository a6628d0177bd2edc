#include "app/win32/application.h"

#include "app/core/texts.h"
#include "app/win32/form1.h"
#include "app/win32/resource.h"
#include "groupware/automation.h"

namespace app::win32 {
namespace {

constexpr char kApplicationClassName[] = "MorvaneConverterApplication";

// Shows the windows that the application's window owns and that were hidden with it when it
// was minimised.
BOOL CALLBACK ShowHiddenOwned(HWND candidate, LPARAM owner) {
  if (GetWindow(candidate, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
      RemovePropA(candidate, kHiddenWithApplication)) {
    ShowWindow(candidate, SW_SHOW);
    SetForegroundWindow(candidate);
  }
  return TRUE;
}

// The application's window: never seen itself (it has no size), it owns the main window and
// carries the task-bar button, named by the application title. Whoever activates it, by that
// button for one, is passed on to the window it last had active.
LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE && wparam == SIZE_RESTORED) {
    EnumThreadWindows(GetCurrentThreadId(), ShowHiddenOwned, reinterpret_cast<LPARAM>(window));
  }
  if (message == WM_SETFOCUS && !IsIconic(window)) {
    HWND popup = GetLastActivePopup(window);
    if (popup != window && IsWindowEnabled(popup) && IsWindowVisible(popup)) {
      SetFocus(popup);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND CreateApplicationWindow(HINSTANCE instance) {
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ApplicationProc;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(
      LoadImageA(instance, MAKEINTRESOURCEA(IDI_FORM1), IMAGE_ICON, 32, 32, LR_SHARED));
  window_class.lpszClassName = kApplicationClassName;
  RegisterClassExA(&window_class);
  HWND window =
      CreateWindowExA(0, kApplicationClassName, core::kApplicationTitle,
                      WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                      nullptr, nullptr, instance, nullptr);
  if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

}  // namespace

int RunApplication(HINSTANCE instance, int show_command) {
  // A failure goes unreported: the first run then fails to create its session, and the library
  // is not shut down.
  const bool automation = groupware::Initialize();
  // The application title names the task-bar button; the main window keeps its own caption.
  HWND application = CreateApplicationWindow(instance);
  int exit_code = 0;
  {
    TForm1 Form1(instance, application);
    Form1.Show(show_command);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      if (Form1.Handle() && Form1.Navigate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    exit_code = static_cast<int>(message.wParam);
  }
  if (application) DestroyWindow(application);
  if (automation) groupware::Uninitialize();
  return exit_code;
}

}  // namespace app::win32

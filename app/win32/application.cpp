#include "app/win32/application.h"

#include "app/win32/form1.h"
#include "conversion/conversion.h"
#include "groupware/automation.h"

namespace app::win32 {

int RunApplication(HINSTANCE instance, int show_command) {
  // A failure goes unreported: the first run then fails to create its session, and the library
  // is not shut down.
  const bool automation = groupware::Initialize();
  // Drawn for 96 dpi and scaled by the window itself, rather than stretched by the system.
  SetProcessDPIAware();
  int exit_code = 0;
  {
    TForm1 Form1(instance);
    Form1.Show(show_command);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      if (Form1.Handle() && Form1.Navigate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    exit_code = static_cast<int>(message.wParam);
  }
  conversion::ReleaseProgramState();
  if (automation) groupware::Uninitialize();
  return exit_code;
}

}  // namespace app::win32

/*
 * Centres a window on the primary screen, keeping its size.
 */
#include "app/win32/screen.h"

namespace app::win32 {

void CentreOnScreen(HWND window) {
  RECT frame;
  if (!GetWindowRect(window, &frame)) return;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Half the leftover space gives the corner: an 800-wide frame on a 1920-wide screen lands at x
  // 560.
  SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace app::win32

// Where the native windows stand on the screen.
#pragma once

#include <windows.h>

namespace app::win32 {

// Moves window, keeping its size, so that it stands in the middle of the primary screen.
void CentreOnScreen(HWND window);

}  // namespace app::win32

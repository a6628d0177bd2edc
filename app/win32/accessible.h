// Accessible names for the native controls, so that a screen reader reads the native window as
// it reads the Qt one: an edit by its label's text, a button by its caption, the memo as
// "Instructions". The system's own objects would name an edit by its contents.
#pragma once

#include <windows.h>

namespace app::win32 {

// From now on the control answers WM_GETOBJECT with the system's accessible object for it,
// named name. name must outlive the control (the control table's texts do).
void SetAccessibleName(HWND control, const char* name);

}  // namespace app::win32

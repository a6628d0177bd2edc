// The native program's start-up and shut-down around the message loop.
#pragma once

#include <windows.h>

namespace app::win32 {

// Starts the automation library (COM, single-threaded apartment), shows the main window Form1
// and runs the message loop until it is closed; then releases the program-wide state and shuts
// the library down again. Returns the loop's exit code.
int RunApplication(HINSTANCE instance, int show_command);

}  // namespace app::win32

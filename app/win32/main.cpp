/*
 * Hands the instance and show command to RunApplication and returns its result as the exit code.
 */
#include <windows.h>

#include "app/win32/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  return app::win32::RunApplication(instance, show_command);
}

// The program's start-up and shut-down around the Qt message loop.
#pragma once

#include <functional>

namespace app::qt {

// Starts the automation library, creates the application under its title, registers the
// automation servers that register_servers knows of, shows the main window Form1 and runs the
// message loop until it is closed; then releases the program-wide state and shuts the library
// down again. Returns the loop's exit code.
int RunApplication(int& argc, char** argv, const std::function<void()>& register_servers = {});

}  // namespace app::qt

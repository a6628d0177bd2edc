// Where the store lives and who is signed in: the stand-in server's own settings, read from the
// environment the same way by the server and by the halvory command.
#pragma once

#include <string>

namespace halvory {

// HALVORY_STORE when set and not empty; else $XDG_DATA_HOME/halvory/halvory.db, with
// ~/.local/share standing in when XDG_DATA_HOME is unset, empty or not an absolute path.
// Raises StoreError when there is no home folder to fall back on.
[[nodiscard]] std::string StorePath();

// HALVORY_USER when set and not empty; else the operating system's name for the effective user.
// Raises StoreError when the system has no name for it.
[[nodiscard]] std::string SignedInUserName();

}  // namespace halvory

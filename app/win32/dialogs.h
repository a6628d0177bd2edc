// The native window's dialogs: message dialogs, the application's standard error box, and the
// file-open dialog. Each shows its text as plain text, as the system's boxes do.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "conversion/ui.h"

namespace app::win32 {

// A modal message dialog titled "Error" or "Information", with the type's icon and one OK
// button (the default, and what Escape presses), centred on the screen.
void ShowMessageDialog(HWND owner, conversion::MessageKind kind, std::string_view text);

// The standard error box: exactly this text under the application title, error icon, OK.
void ShowErrorBox(HWND owner, std::string_view text);

// The standard Open dialog with the default options: all files listed, no default extension,
// the default title, resizable, read-only box hidden, and no check that the file or its folder
// exists, starting in start_folder (empty: where the system chooses). The chosen file's full
// path, or nothing when the user cancels. The current folder is left as it was: the core moves
// it after a pick, in both windows alike.
[[nodiscard]] std::optional<std::string> ExecuteOpenDialog(HWND owner,
                                                           const std::string& start_folder);

}  // namespace app::win32

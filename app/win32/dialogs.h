// The native window's dialogs: message dialogs, the application's standard error box, and the
// file-open dialog.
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

// The text the standard error box shows for an error's text: a full stop is added when the
// last character comes after '.' in character order.
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

// The standard error box: the error's text under the application title, error icon, OK.
void ShowErrorBox(HWND owner, std::string_view message);

// The dialogs' current-folder rule: while on, an Open dialog whose start folder is empty
// starts in the process's current folder.
void SetCurrentFolderRule(bool on);

// The standard Open dialog with the default options: all files listed, no default extension,
// the default title, resizable, read-only box hidden, and no check that the file or its folder
// exists. The chosen file's full path, or nothing when the user cancels.
[[nodiscard]] std::optional<std::string> ExecuteOpenDialog(HWND owner,
                                                           const std::string& start_folder);

}  // namespace app::win32

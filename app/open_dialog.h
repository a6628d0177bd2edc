// The file-open dialog: one non-native dialog everywhere, so that it behaves alike on every
// platform and under test.
#pragma once

#include <optional>

class QFileDialog;
class QString;
class QWidget;

namespace app {

// The dialogs' current-folder rule: while on, an Open dialog whose start folder is empty
// starts in the process's current folder.
void SetCurrentFolderRule(bool on);
[[nodiscard]] bool CurrentFolderRule();

// A dialog with the default options: all files listed, no default extension, the default
// title, resizable, and no check that the chosen file or its folder exists.
[[nodiscard]] QFileDialog* CreateOpenDialog(QWidget* parent);

// Shows the dialog modally, starting in start_folder; the chosen file's full path, or nothing
// when the user cancels.
[[nodiscard]] std::optional<QString> ExecuteOpenDialog(QFileDialog& dialog,
                                                       const QString& start_folder);

}  // namespace app

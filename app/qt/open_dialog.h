// The file-open dialog: one non-native dialog everywhere, so that it behaves alike on every
// platform and under test. (Qt's own dialog rather than the platform's: the Qt shell runs on
// desktops whose native dialogs differ, and offscreen under test.)
#pragma once

#include <optional>

class QFileDialog;
class QString;
class QWidget;

namespace app::qt {

// A dialog with the default options: all files listed, no default extension, the default
// title, resizable, and no check that the chosen file or its folder exists.
[[nodiscard]] QFileDialog* CreateOpenDialog(QWidget* parent);

// Shows the dialog modally, starting in start_folder (empty: where it stood); the chosen
// file's full path, or nothing when the user cancels.
[[nodiscard]] std::optional<QString> ExecuteOpenDialog(QFileDialog& dialog,
                                                       const QString& start_folder);

}  // namespace app::qt

/*
 * Creates and runs the file-open dialog, and holds the process-wide current-folder rule that
 * ExecuteOpenDialog consults when it is given no start folder.
 */
#include "app/open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace app {
namespace {
bool current_folder_rule = false;
}  // namespace

void SetCurrentFolderRule(bool on) { current_folder_rule = on; }

bool CurrentFolderRule() { return current_folder_rule; }

QFileDialog* CreateOpenDialog(QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Any name is accepted, that of a file that does not exist included.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setSizeGripEnabled(true);
  return dialog;
}

std::optional<QString> ExecuteOpenDialog(QFileDialog& dialog, const QString& start_folder) {
  // An explicit start folder wins; otherwise, with the rule on, the current folder; otherwise the
  // dialog's directory is left as it is.
  if (!start_folder.isEmpty()) {
    dialog.setDirectory(start_folder);
  } else if (current_folder_rule) {
    dialog.setDirectory(QDir::currentPath());
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  // An accepted dialog with nothing selected counts as a cancel.
  if (chosen.isEmpty()) return std::nullopt;
  // Only the first selection is returned, with the platform's separators; on Windows C:/a/b.txt
  // becomes C:\a\b.txt.
  return QDir::toNativeSeparators(chosen.first());
}

}  // namespace app

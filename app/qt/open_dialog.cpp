/*
 * Builds one Qt file-open dialog owned by the window and runs it on demand. ExecuteOpenDialog
 * reuses the dialog that CreateOpenDialog made, so without a start folder it opens where it last
 * stood.
 */
#include "app/qt/open_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace app::qt {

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
  if (!start_folder.isEmpty()) dialog.setDirectory(start_folder);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  // An accepted dialog with no selection counts as a cancel.
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen.first());
}

}  // namespace app::qt

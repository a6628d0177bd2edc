#include "app/qt/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace app::qt {
namespace {

ErrorBoxHook& Hook() {
  static ErrorBoxHook hook;
  return hook;
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& text) {
  if (Hook()) {
    Hook()(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), QString(),
                  QMessageBox::Ok, parent);
  // QMessageBox guesses rich text from the text itself: a name typed as <b>Room</b> would be
  // drawn bold.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.exec();
}

void SetErrorBoxHook(ErrorBoxHook hook) { Hook() = std::move(hook); }

}  // namespace app::qt

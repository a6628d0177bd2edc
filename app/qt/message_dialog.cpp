#include "app/qt/message_dialog.h"

#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

namespace app::qt {
namespace {

MessageDialogHook& Hook() {
  static MessageDialogHook hook;
  return hook;
}

// Centred on the screen rather than over its parent; only once shown has the box its final size.
class ScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (event->spontaneous()) return;
    const QRect screen_area = screen()->geometry();
    QRect frame = frameGeometry();
    frame.moveCenter(screen_area.center());
    move(frame.topLeft());
  }
};

}  // namespace

void ShowMessageDialog(QWidget* parent, conversion::MessageKind kind, const QString& text) {
  if (Hook()) {
    Hook()(kind, text);
    return;
  }
  const bool error = kind == conversion::MessageKind::kError;
  ScreenCentredBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                       error ? QStringLiteral("Error") : QStringLiteral("Information"), QString(),
                       QMessageBox::Ok, parent);
  // Shown as given: QMessageBox would take a text that looks like markup for rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

void SetMessageDialogHook(MessageDialogHook hook) { Hook() = std::move(hook); }

}  // namespace app::qt

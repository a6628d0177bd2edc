// Helpers for tests of the window: the window shown, recording the boxes it would show, acting on
// a modal dialog from inside its event loop, how a box draws its text, and clicks that wait in
// the event queue.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/qt/error_box.h"
#include "app/qt/form1.h"
#include "app/qt/message_dialog.h"

namespace testing_app {

// A new main window, shown and exposed, as the user first meets it; null when the system never
// exposed it.
[[nodiscard]] inline std::unique_ptr<app::qt::TForm1> ShownForm1() {
  auto form = std::make_unique<app::qt::TForm1>();
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  return form;
}

// Records the message dialogs ("Error: text", "Information: text") and standard error boxes
// ("error box: text") shown while it lives, instead of showing them.
class RecordedBoxes {
 public:
  RecordedBoxes() {
    app::qt::SetMessageDialogHook([this](conversion::MessageKind kind, const QString& text) {
      shown << (kind == conversion::MessageKind::kError ? QStringLiteral("Error: ")
                                                        : QStringLiteral("Information: ")) +
                   text;
    });
    app::qt::SetErrorBoxHook(
        [this](const QString& text) { shown << QStringLiteral("error box: ") + text; });
  }
  ~RecordedBoxes() {
    app::qt::SetMessageDialogHook({});
    app::qt::SetErrorBoxHook({});
  }
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  QStringList shown;
};

// Hands the next modal dialog to action once it is open, from inside the dialog's own event
// loop. A dialog that action leaves open is rejected, so that a failed check ends the dialog
// instead of hanging the test.
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(QWidget*)> action, int wait_ms = 10000)
      : action_(std::move(action)), deadline_(wait_ms) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ModalWatch(const ModalWatch&) = delete;
  ModalWatch& operator=(const ModalWatch&) = delete;

  // Whether a modal dialog was seen (and handed to the action).
  [[nodiscard]] bool seen() const { return seen_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (deadline_.hasExpired()) timer_.stop();
      return;
    }
    timer_.stop();
    seen_ = true;
    action_(modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) {
      dialog->reject();
    }
  }

  std::function<void(QWidget*)> action_;
  QDeadlineTimer deadline_;
  QTimer timer_;
  bool seen_ = false;
};

// Opens a message box by show() and checks that it draws given as it stands, as plain text: its
// label would otherwise take "<b>x</b>" for a bold x. The box is closed with Return.
inline void ExpectDrawnAsPlainText(const QString& given, const std::function<void()>& show) {
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  bool drawn_plain = false;
  ModalWatch watch([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    text = box->text();
    format = box->textFormat();
    // What is drawn: the label that holds the text.
    for (auto* label : box->findChildren<QLabel*>()) {
      if (label->text() == given) drawn_plain = label->textFormat() == Qt::PlainText;
    }
    QTest::keyClick(box, Qt::Key_Return);
  });
  show();
  QVERIFY(watch.seen());
  QCOMPARE(text, given);
  QCOMPARE(format, Qt::PlainText);
  QVERIFY2(drawn_plain, "no label draws the text as plain text");
}

// A left click that waits in the event queue, as one the user makes while the program is busy.
inline void PostClick(QWidget* widget) {
  const QPointF at = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(at);
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier));
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier));
}

}  // namespace testing_app

// The Qt window at the keyboard: the shared table of interactions (tests/support/
// form1_interactions.h), each key sent to the widget that has the focus, as a person's key is.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "app/qt/form1.h"
#include "tests/support/box_texts.h"
#include "tests/support/form1_interactions.h"
#include "tests/support/qt_window_helpers.h"

namespace {

namespace table = testing_form1;

// Sends the key to whichever widget holds the focus at that moment, so Tab and Shift+Tab follow
// the window's real focus chain. Shift+Tab goes as Key_Backtab with Shift held, the form Qt gives
// a real Shift+Tab.
void Press(table::Key key) {
  QWidget* focus = QApplication::focusWidget();
  switch (key) {
    case table::Key::kTab:
      QTest::keyClick(focus, Qt::Key_Tab);
      break;
    case table::Key::kShiftTab:
      QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
      break;
    case table::Key::kEscape:
      QTest::keyClick(focus, Qt::Key_Escape);
      break;
    case table::Key::kEnter:
      QTest::keyClick(focus, Qt::Key_Return);
      break;
  }
}

QString FocusName() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? focus->objectName() : QStringLiteral("<none>");
}

}  // namespace

// Registers KeyRow with the meta-type system so it can be a QTest data column and come back
// through QFETCH.
Q_DECLARE_METATYPE(table::KeyRow)

class KeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh window that is shown and active, with Edit1 focused. The Tab walks
  // below count from there.
  void init() {
    form_ = std::make_unique<app::qt::TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(FocusName(), QStringLiteral("Edit1"));
  }
  // Destroying the form here makes sure no focus or text carries over into the next test's init.
  void cleanup() { form_.reset(); }

  // One data row per entry of the shared table, named by the row itself.
  void aKeyInAControl_data() {
    QTest::addColumn<table::KeyRow>("row");
    for (const table::KeyRow& row : table::KeyRows()) {
      QTest::newRow(row.Name().c_str()) << row;
    }
  }
  void aKeyInAControl() {
    QFETCH(table::KeyRow, row);
    testing_app::RecordedBoxes boxes;
    // The focus goes to its control by Tab, as a person would take it there.
    for (int i = 0; i < 10 && FocusName() != QString::fromStdString(row.control); ++i) {
      Press(table::Key::kTab);
    }
    // Ten Tabs were not enough if this fails: the control is not in the focus chain.
    QCOMPARE(FocusName(), QString::fromStdString(row.control));
    // Snapshot of both boxes and the memo, to prove afterwards that the key changed nothing but
    // what the row allows.
    auto* memo = form_->findChild<QTextEdit*>("Memo1");
    const QString file = form_->findChild<QLineEdit*>("Edit1")->text();
    const QString proxy = form_->findChild<QLineEdit*>("Edit2")->text();
    const QString memo_text = memo->toPlainText();

    // An empty walk means the key must leave the focus where it is. Otherwise each press must land
    // on the next name of walk, in order.
    if (row.walk.empty()) {
      Press(row.key);
      QCOMPARE(FocusName(), QString::fromStdString(row.control));
    }
    for (const std::string& next : row.walk) {
      Press(row.key);
      QCOMPARE(FocusName(), QString::fromStdString(next));
    }
    // Lets queued reactions to the keys, such as a closing window or a box, happen before the
    // checks.
    QCoreApplication::processEvents();
    QVERIFY2(form_->isVisible(), "the window stays open");
    QCOMPARE(boxes.shown, QStringList{});
    QCOMPARE(form_->findChild<QLineEdit*>("Edit1")->text(), file);
    QCOMPARE(form_->findChild<QLineEdit*>("Edit2")->text(), proxy);
    // Counted as a difference of newlines: with 3 before and 4 after, lines_added is 1, which only
    // a row with adds_memo_line passes.
    const int lines_added = memo->toPlainText().count('\n') - memo_text.count('\n');
    QCOMPARE(lines_added, row.adds_memo_line ? 1 : 0);
  }

  // All rows run in one window, so each row's Tab walk starts wherever the previous row left the
  // focus.
  void typingIntoEachBox() {
    for (const table::TypingRow& row : table::TypingRows()) {
      const QString control = QString::fromStdString(row.control);
      for (int i = 0; i < 10 && FocusName() != control; ++i) Press(table::Key::kTab);
      QCOMPARE(FocusName(), control);
      QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(row.typed));
      const QString typed = QString::fromStdString(row.typed);
      if (auto* edit = form_->findChild<QLineEdit*>(control)) {
        QCOMPARE(edit->text(), typed);
      } else {
        // The memo must start with the typed text followed directly by "1) ".
        QVERIFY(form_->findChild<QTextEdit*>(control)->toPlainText().startsWith(typed + "1) "));
      }
    }
  }

  // Alt+O, then the dialog cancelled by Escape: the File box keeps what was typed.
  void altOThenCancel() {
    // Goes to Edit1, which init left focused.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed.txt"));
    bool cancelled = false;
    // Runs on the dialog while it is modal. cancelled records whether Escape actually closed it.
    testing_app::ModalWatch watch([&](QWidget* modal) {
      QCOMPARE(modal->objectName(), QStringLiteral("OpenDialog1"));
      // To the dialog's focused control: the application may not have moved its focus yet.
      QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
      cancelled = !modal->isVisible();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
    // Polls until the dialog has opened, since Alt+O may open it only after the key event is
    // handled.
    QTRY_VERIFY(watch.seen());
    QVERIFY(cancelled);
    QCOMPARE(form_->findChild<QLineEdit*>("Edit1")->text(), QStringLiteral("typed.txt"));
    QVERIFY(form_->isVisible());
  }

  void altCWithATypedPath() {
    testing_app::RecordedBoxes boxes;
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(table::kMissingExport));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    // Polls until the recorded error box appears, in the "Error: " plus text form the recorder
    // keeps.
    QTRY_COMPARE(boxes.shown,
                 QStringList{QStringLiteral("Error: ") + testing_texts::kUnableToOpenFile});
    QVERIFY(form_->isVisible());
  }

 private:
  std::unique_ptr<app::qt::TForm1> form_;
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"

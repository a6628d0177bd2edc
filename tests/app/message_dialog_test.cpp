/*
 * Checks ShowMessageDialog from outside. Each message kind gives a QMessageBox with its own title
 * and icon, a single OK button that both Return and Escape close, and a position centred on the
 * screen rather than on the parent. Text is shown as plain text. While a RecordedBoxes is alive,
 * the message is recorded instead of shown. ModalWatch runs its callback on the modal box while it
 * is up, so the checks on the live dialog sit inside that callback.
 */
#include "app/qt/message_dialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "tests/support/box_texts.h"
#include "tests/support/qt_window_helpers.h"

Q_DECLARE_METATYPE(conversion::MessageKind)

class MessageDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Two rows: an error closed by Return and an information closed by Escape. The key is stored as
  // an int and turned back into Qt::Key before it is sent.
  void showsOneOkButtonOfItsKind_data() {
    QTest::addColumn<conversion::MessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<int>("closing_key");
    QTest::newRow("error, closed by Return") << conversion::MessageKind::kError << "Error"
                                             << QMessageBox::Critical << int(Qt::Key_Return);
    QTest::newRow("information, closed by Escape")
        << conversion::MessageKind::kInformation << "Information" << QMessageBox::Information
        << int(Qt::Key_Escape);
  }
  void showsOneOkButtonOfItsKind() {
    QFETCH(conversion::MessageKind, kind);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(int, closing_key);

    QMessageBox* box = nullptr;
    bool closed_by_key = false;
    // Every check runs while the box is still modal. closed_by_key holds whether the key alone
    // closed it.
    testing_app::ModalWatch watch([&](QWidget* modal) {
      box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      QCOMPARE(box->windowTitle(), title);
      QCOMPARE(box->text(), QString::fromLatin1(testing_texts::kUnableToOpenFile));
      QCOMPARE(box->icon(), icon);
      QCOMPARE(box->buttons().size(), 1);
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      QVERIFY(ok);
      QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), ok);
      QCOMPARE(box->escapeButton(), ok);
      const QPoint centre = box->frameGeometry().center();
      const QPoint screen_centre = box->screen()->geometry().center();
      // A Manhattan distance of at most 2 pixels allows for rounding: an offset of (1,1) passes,
      // one of (2,1) fails.
      QVERIFY2((centre - screen_centre).manhattanLength() <= 2,
               qPrintable(QStringLiteral("centred at %1,%2").arg(centre.x()).arg(centre.y())));
      QTest::keyClick(box, Qt::Key(closing_key));
      closed_by_key = !box->isVisible();
    });
    // A parent far from the centre, over which the box would stand if it were not moved.
    QWidget parent;
    parent.setGeometry(0, 0, 200, 100);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    app::qt::ShowMessageDialog(&parent, kind,
                               QString::fromLatin1(testing_texts::kUnableToOpenFile));
    // Checked without polling, because the callback has run by the time the call returns.
    QVERIFY(watch.seen());
    QVERIFY(closed_by_key);
  }

  // Every message dialog shows its text as given, never as markup: a proxy name typed as
  // "<b>Room</b> 9" is not drawn as a bold "Room 9".
  void showsMarkupAsPlainText() {
    // Holds tags, an ampersand and a bare '<', each of which rich text would draw differently.
    const QString given = QStringLiteral("Unable to proxy to <b>Room</b> 9 & 10 <, using root.");
    testing_app::ExpectDrawnAsPlainText(given, [&] {
      app::qt::ShowMessageDialog(nullptr, conversion::MessageKind::kError, given);
    });
  }

  // With the recorder alive, the text is captured as "Information: " plus the message, and no
  // modal box ever appears.
  void aHookSeesTheDialogInsteadOfTheUser() {
    testing_app::RecordedBoxes boxes;
    testing_app::ModalWatch watch([](QWidget*) {}, 200);
    app::qt::ShowMessageDialog(nullptr, conversion::MessageKind::kInformation,
                               QStringLiteral("Conversion completed. 1 items converted."));
    QCOMPARE(boxes.shown, QStringList{"Information: Conversion completed. 1 items converted."});
    QVERIFY(!watch.seen());
  }
};

QTEST_MAIN(MessageDialogTest)
#include "message_dialog_test.moc"

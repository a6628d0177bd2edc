// The Qt shell's standard error box: what it shows, and that it shows it as plain text. Its text
// rule is the core's (tests/app/form1_core_test.cpp).
#include "app/qt/error_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include "app/core/texts.h"
#include "tests/support/qt_window_helpers.h"

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setApplicationName(app::core::kApplicationTitle); }

  void showsTheTextUnderTheApplicationTitle() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButton ok_role = QMessageBox::NoButton;
    testing_app::ModalWatch watch([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      if (buttons.size() == 1) ok_role = box->standardButton(buttons.first());
      QTest::keyClick(box, Qt::Key_Return);
    });
    app::qt::ShowErrorBox(nullptr, QStringLiteral("Invalid class string."));
    QVERIFY(watch.seen());
    QCOMPARE(title, QStringLiteral("Morvane Converter"));
    QCOMPARE(text, QStringLiteral("Invalid class string."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(ok_role, QMessageBox::Ok);
  }

  // A text that looks like markup is shown as it stands: "<i>x</i>" is not an italic x.
  void showsMarkupAsPlainText() {
    const QString given = QStringLiteral("'<i>x</i>' is not a valid integer value & <b>more</b>.");
    testing_app::ExpectDrawnAsPlainText(given, [&] { app::qt::ShowErrorBox(nullptr, given); });
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"

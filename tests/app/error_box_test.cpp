#include "app/error_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include "app/application.h"
#include "tests/app/window_test_support.h"

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCoreApplication::setApplicationName(app::kApplicationTitle); }

  void fullStop_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("abc") << QByteArray("abc.");
    QTest::newRow("full stop") << QByteArray("abc.") << QByteArray("abc.");
    QTest::newRow("exclamation mark") << QByteArray("abc!") << QByteArray("abc!");
    QTest::newRow("closing parenthesis") << QByteArray("x)") << QByteArray("x)");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("capital") << QByteArray("Z") << QByteArray("Z.");
    QTest::newRow("digit") << QByteArray("0") << QByteArray("0.");
    QTest::newRow("slash, just after the full stop") << QByteArray("/") << QByteArray("/.");
    QTest::newRow("hyphen, just before it") << QByteArray("-") << QByteArray("-");
    QTest::newRow("blank") << QByteArray("abc ") << QByteArray("abc ");
    QTest::newRow("byte above 0x7F") << QByteArray("caf\xE9") << QByteArray("caf\xE9.");
  }
  void fullStop() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(app::ErrorBoxText(message.toStdString())), shown);
  }

  void showsTheTextUnderTheApplicationTitle() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButton ok_role = QMessageBox::NoButton;
    app_test::ModalWatch watch([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      if (buttons.size() == 1) ok_role = box->standardButton(buttons.first());
      QTest::keyClick(box, Qt::Key_Return);
    });
    app::ShowErrorBox(nullptr, "Invalid class string");
    QVERIFY(watch.seen());
    QCOMPARE(title, QStringLiteral("Morvane Converter"));
    QCOMPARE(text, QStringLiteral("Invalid class string."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(ok_role, QMessageBox::Ok);
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"

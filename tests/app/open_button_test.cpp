// The Open button: where its dialog starts, and what it puts into the File box.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/qt/form1.h"
#include "tests/support/files.h"
#include "tests/support/qt_window_helpers.h"

namespace {

QString Path(const testing_files::TempFolder& folder) {
  return QString::fromStdString(folder.path());
}

// Types a name into the dialog's file name field and confirms it with Return, as a user does.
void TypeAndConfirm(QWidget* modal, const QString& name) {
  auto* field = modal->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(field);
  // The name completer lists the folder in the background: a popup that opens while the name is
  // typed would take the Return meant for the dialog. It is not what these tests are about.
  field->setCompleter(nullptr);
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, name);
  // The dialog weighs the typed name as it comes (in the background for another folder): the
  // person clicks Open once it can be clicked, and the dialog then closes.
  auto* buttons = modal->findChild<QDialogButtonBox*>("buttonBox");
  QVERIFY(buttons);
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  QVERIFY(open);
  QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled(), 10000);
  QTest::mouseClick(open, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!modal->isVisible(), 10000);
}

}  // namespace

class OpenButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(QDir::setCurrent(Path(start_)));
    start_.Write("export.txt", "");
  }

  void init() {
    form_ = testing_app::ShownForm1();
    QVERIFY(form_);
    open_ = form_->findChild<QPushButton*>("BitBtn1");
    file_box_ = form_->findChild<QLineEdit*>("Edit1");
  }
  void cleanup() { form_.reset(); }

  // The dialog, made with the window, stands in the folder that was current then: the current
  // folder moves afterwards, and the dialog follows it.
  void startsInTheCurrentFolderBeforeAnyRun() {
    testing_files::TempFolder elsewhere;
    QVERIFY(QDir::setCurrent(Path(elsewhere)));
    QString folder;
    testing_app::ModalWatch watch([&](QWidget* modal) {
      folder = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
    });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(QDir::setCurrent(Path(start_)));
    QVERIFY(watch.seen());
    QCOMPARE(folder, QDir(Path(elsewhere)).absolutePath());
  }

  // As the standard Windows dialog does: after a pick the current folder is the picked file's,
  // so a bare name typed later resolves there; a cancel leaves it.
  void aPickMovesTheCurrentFolder() {
    const QString picked = QDir(Path(program_)).filePath("other.txt");
    testing_app::ModalWatch pick([&](QWidget* modal) {
      // The person goes to the other folder first, then types the file's name there.
      qobject_cast<QFileDialog*>(modal)->setDirectory(Path(program_));
      TypeAndConfirm(modal, "other.txt");
    });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(pick.seen());
    const QString after = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Path(start_)));
    QCOMPARE(file_box_->text(), QDir::toNativeSeparators(picked));
    QCOMPARE(after, QDir(Path(program_)).absolutePath());
  }

  void startsInTheProgramFolderOnceARunHasSetIt() {
    form_->Core().State().ProgramDir = program_.path();
    QString folder;
    testing_app::ModalWatch watch([&](QWidget* modal) {
      folder = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
    });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(watch.seen());
    QCOMPARE(folder, QDir(Path(program_)).absolutePath());
  }

  void dialogOptions() {
    testing_app::ModalWatch watch([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog);
      QCOMPARE(dialog->objectName(), QStringLiteral("OpenDialog1"));
      QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
      QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
      QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Open"));
      QVERIFY(dialog->defaultSuffix().isEmpty());
      QVERIFY(dialog->nameFilters().size() <= 1);
      QVERIFY(dialog->nameFilters().value(0, "(*)").endsWith("(*)"));
      QVERIFY(dialog->isSizeGripEnabled());
    });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(watch.seen());
  }

  void confirmedNameGoesIntoTheFileBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("existing file") << "export.txt";
    QTest::newRow("file that does not exist") << "missing.txt";
  }
  void confirmedNameGoesIntoTheFileBox() {
    QFETCH(QString, typed);
    file_box_->setText("typed by hand");
    testing_app::ModalWatch watch([&](QWidget* modal) { TypeAndConfirm(modal, typed); });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(watch.seen());
    QCOMPARE(file_box_->text(), QDir::toNativeSeparators(QDir(Path(start_)).filePath(typed)));
  }

  void cancelLeavesTheFileBoxAsItWas_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("empty") << "";
    QTest::newRow("typed by hand") << "/no/such/folder/cal.txt";
  }
  void cancelLeavesTheFileBoxAsItWas() {
    QFETCH(QString, before);
    file_box_->setText(before);
    bool cancelled = false;
    testing_app::ModalWatch watch([&](QWidget* modal) {
      auto* field = modal->findChild<QLineEdit*>("fileNameEdit");
      QTest::keyClicks(field, "export.txt");
      QTest::keyClick(modal, Qt::Key_Escape);
      cancelled = !modal->isVisible();
    });
    QTest::mouseClick(open_, Qt::LeftButton);
    QVERIFY(watch.seen());
    QVERIFY(cancelled);
    QCOMPARE(file_box_->text(), before);
  }

 private:
  testing_files::TempFolder start_;
  testing_files::TempFolder program_;
  std::unique_ptr<app::qt::TForm1> form_;
  QPushButton* open_ = nullptr;
  QLineEdit* file_box_ = nullptr;
};

QTEST_MAIN(OpenButtonTest)
#include "open_button_test.moc"

// The Convert button: what a run shows, how the window looks while it runs, and that errors and
// clicks during a run leave the window working.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/qt/form1.h"
#include "groupware/automation.h"
#include "tests/fake/recording_server.h"
#include "tests/support/box_texts.h"
#include "tests/support/files.h"
#include "tests/support/qt_window_helpers.h"

namespace {

const char kOneNote[] = "\"N\",\"1/2/05\",\"\",\"\",\"Note\",\"me\",\"\"\r\n";
const char kBadYear[] = "\"N\",\"1/2/9x\",\"\",\"\",\"Note\",\"me\",\"\"\r\n";

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class ConvertButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(groupware::Initialize()); }
  void cleanupTestCase() { groupware::Uninitialize(); }

  void init() {
    form_ = testing_app::ShownForm1();
    QVERIFY(form_);
    file_box_ = form_->findChild<QLineEdit*>("Edit1");
    proxy_box_ = form_->findChild<QLineEdit*>("Edit2");
    convert_ = form_->findChild<QPushButton*>("Button1");
  }
  void cleanup() { form_.reset(); }

  void aRunEndsInOneBox_data() {
    QTest::addColumn<QByteArray>("export_bytes");  // null: the File box stays empty
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("failing_member");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("caption_after");
    QTest::newRow("empty File box")
        << QByteArray() << true << ""
        << QStringLiteral("Error: ") + testing_texts::kUnableToOpenFile << "&Convert File";
    QTest::newRow("no session class registered") << QByteArray(kOneNote) << false << ""
                                                 << "error box: Invalid class string."
                                                 << "&Convert File";
    QTest::newRow("error raised in the import stage")
        << QByteArray(kBadYear) << true << ""
        << "error box: '9x' is not a valid integer value."
        << "&Convert";
    QTest::newRow("failed login") << QByteArray(kOneNote) << true << "Session.Login"
                                  << "Error: Unable to access Halvory!"
                                  << "&Convert File";
    QTest::newRow("one note") << QByteArray(kOneNote) << true << ""
                              << "Information: Conversion completed. 1 items converted."
                              << "&Convert";
  }
  // The window keeps working after each box (bar the failed login, which closes it): a second
  // click gives the same box again.
  void aRunEndsInOneBox() {
    QFETCH(QByteArray, export_bytes);
    QFETCH(bool, server);
    QFETCH(QString, failing_member);
    QFETCH(QString, box);
    QFETCH(QString, caption_after);

    std::unique_ptr<testing_fake::RecordingServer> fake;
    if (server) fake = std::make_unique<testing_fake::RecordingServer>();
    if (!failing_member.isEmpty()) fake->FailOn(failing_member.toStdString(), "Not signed in");
    if (!export_bytes.isNull()) file_box_->setText(WriteExport(export_bytes));
    testing_app::RecordedBoxes boxes;

    QTest::mouseClick(convert_, Qt::LeftButton);
    QCOMPARE(boxes.shown, QStringList{box});
    QCOMPARE(convert_->text(), caption_after);
    QCOMPARE(form_->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!convert_->testAttribute(Qt::WA_SetCursor));
    if (!failing_member.isEmpty()) {
      QVERIFY(!form_->isVisible());
      return;
    }
    QVERIFY(form_->isVisible());
    QTest::mouseClick(convert_, Qt::LeftButton);
    QCOMPARE(boxes.shown, (QStringList{box, box}));
  }

  void theBoxesAreReadAsTyped() {
    testing_fake::RecordingServer fake;
    file_box_->setText(WriteExport(kOneNote));
    proxy_box_->setText("  Room 4 ");
    testing_app::RecordedBoxes boxes;
    QTest::mouseClick(convert_, Qt::LeftButton);
    QVERIFY2(fake.LogText().find("Session.proxy(\"  Room 4 \")") != std::string::npos,
             fake.LogText().c_str());
    QCOMPARE(boxes.shown, QStringList{"Information: Conversion completed. 1 items converted."});
    QCOMPARE(fake.Items().at(0).calendar, std::string("ProxyCalendar"));
  }

  void busyIsPaintedAtOnceAndIdleRestores() {
    PaintCounter counter(convert_);
    form_->Core().ShowBusy("Removing embedded CR/LF pairs, please wait.");
    // No event was processed since: the paint happened inside ShowBusy.
    QVERIFY(counter.paints > 0);
    QCOMPARE(convert_->text(), QStringLiteral("Removing embedded CR/LF pairs, please wait."));
    QCOMPARE(form_->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(convert_->cursor().shape(), Qt::WaitCursor);
    QVERIFY(convert_->testAttribute(Qt::WA_SetCursor));
    // Over the window and the Convert button only: not over the Open button.
    auto* open = form_->findChild<QPushButton*>("BitBtn1");
    QCOMPARE(open->cursor().shape(), Qt::ArrowCursor);

    form_->Core().ShowIdle("&Convert");
    QCOMPARE(convert_->text(), QStringLiteral("&Convert"));
    QCOMPARE(form_->cursor().shape(), Qt::ArrowCursor);
    // The buttons follow the window's cursor again rather than keeping one of their own.
    QVERIFY(!convert_->testAttribute(Qt::WA_SetCursor));
    QVERIFY(!open->testAttribute(Qt::WA_SetCursor));
  }

  // Clicks made while a run is busy wait in the queue until the run processes messages once;
  // they are dropped then, and clicks after the run are handled again.
  void clicksDuringARunAreIgnored() {
    testing_fake::RecordingServer fake;
    file_box_->setText(WriteExport(kOneNote));
    testing_app::RecordedBoxes boxes;
    // Had the queued Open click been handled, its dialog would be seen here.
    testing_app::ModalWatch open_dialog([](QWidget*) {});

    testing_app::PostClick(convert_);
    testing_app::PostClick(form_->findChild<QPushButton*>("BitBtn1"));
    convert_->click();
    QCOMPARE(boxes.shown, QStringList{"Information: Conversion completed. 1 items converted."});
    QCOMPARE(LoginCount(fake), 1);
    QCOMPARE(fake.Items().size(), std::size_t{1});
    QVERIFY(!open_dialog.seen());

    testing_app::PostClick(convert_);
    QCoreApplication::processEvents();
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(LoginCount(fake), 2);
  }

  void closeWindowClosesIt() {
    form_->Core().CloseWindow();
    QVERIFY(!form_->isVisible());
  }

 private:
  QString WriteExport(const QByteArray& bytes) {
    const std::string name = "export" + std::to_string(++exports_) + ".txt";
    return QString::fromStdString(folder_.Write(name, bytes.toStdString()));
  }
  static int LoginCount(const testing_fake::RecordingServer& fake) {
    int logins = 0;
    for (const std::string& line : fake.Log()) logins += line.rfind("Session.Login", 0) == 0;
    return logins;
  }

  testing_files::TempFolder folder_;
  int exports_ = 0;
  std::unique_ptr<app::qt::TForm1> form_;
  QLineEdit* file_box_ = nullptr;
  QLineEdit* proxy_box_ = nullptr;
  QPushButton* convert_ = nullptr;
};

QTEST_MAIN(ConvertButtonTest)
#include "convert_button_test.moc"

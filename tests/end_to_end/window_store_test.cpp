// The window and the real store, with another program beside them: whatever the window's own
// process does with the store's files (its Open dialog reads every file of the folder it shows),
// every item a box counted is in the store for the next program that reads it.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <set>
#include <string>

#include "app/qt/form1.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"
#include "tests/support/qt_window_helpers.h"
#include "tests/support/stand_in.h"

namespace {

constexpr int kRecords = 5;
const char* const kStoreFiles[] = {"cal.db", "cal.db-wal", "cal.db-shm"};

std::string Notes(int run) {
  std::string bytes;
  for (int i = 1; i <= kRecords; ++i) {
    bytes += "\"N\",\"1/2/05\",\"\",\"\",\"run " + std::to_string(run) + " note " +
             std::to_string(i) + "\",\"me\",\"\"\r\n";
  }
  return bytes;
}

// The items another program finds in the store: `halvory items`, one line each.
int ItemsSeenByAnotherProgram() {
  const testing_halvory::ProcessResult listed =
      testing_halvory::RunProcess({HALVORY_CLI, "items", "--format", "jsonl"});
  if (listed.exit_code != 0) return -1;
  return static_cast<int>(std::count(listed.out.begin(), listed.out.end(), '\n'));
}

// The names of the files in a folder that some code of this process (or another) has closed
// since it was made.
class ClosedFiles {
 public:
  explicit ClosedFiles(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
  }
  ~ClosedFiles() { ::close(fd_); }
  ClosedFiles(const ClosedFiles&) = delete;
  ClosedFiles& operator=(const ClosedFiles&) = delete;

  bool AllOf(const std::set<std::string>& names) {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) closed_.insert(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    for (const std::string& name : names) {
      if (!closed_.count(name)) return false;
    }
    return true;
  }

 private:
  int fd_;
  std::set<std::string> closed_;
};

}  // namespace

class WindowStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(testing_stand_in::Start()); }
  void cleanupTestCase() { testing_stand_in::Stop(); }

  void everyItemABoxCountedIsInTheStore_data() {
    QTest::addColumn<bool>("dialog");  // else the test's own code opens and closes the files
    QTest::newRow("the store's files opened and closed in the window's process") << false;
    QTest::newRow("the Open dialog shown in the store's folder and cancelled") << true;
  }
  void everyItemABoxCountedIsInTheStore() {
    QFETCH(bool, dialog);
    testing_files::TempFolder folder;
    const std::string store = folder.File("cal.db");
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    testing_halvory::ScopedEnv user_env("HALVORY_USER", std::string("tester"));
    testing_app::RecordedBoxes boxes;
    auto form = std::make_unique<app::qt::TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* file_box = form->findChild<QLineEdit*>("Edit1");
    auto* convert = form->findChild<QPushButton*>("Button1");
    auto* open = form->findChild<QPushButton*>("BitBtn1");

    for (int run = 1; run <= 3; ++run) {
      const std::string name = "export" + std::to_string(run) + ".txt";
      file_box->setText(QString::fromStdString(folder.Write(name, Notes(run))));
      QTest::mouseClick(convert, Qt::LeftButton);
      QCOMPARE(boxes.shown.value(boxes.shown.size() - 1),
               QStringLiteral("Information: Conversion completed. 5 items converted."));
      QCOMPARE(ItemsSeenByAnotherProgram(), run * kRecords);

      if (dialog) {
        ClosedFiles closed(folder.path());
        testing_app::ModalWatch watch(
            [&](QWidget* modal) {
              qobject_cast<QFileDialog*>(modal)->setDirectory(
                  QString::fromStdString(folder.path()));
              // The dialog's model reads each file of the folder for its type, in a thread.
              QTRY_VERIFY_WITH_TIMEOUT(
                  closed.AllOf({kStoreFiles[0], kStoreFiles[1], kStoreFiles[2]}), 30000);
            },
            30000);
        QTest::mouseClick(open, Qt::LeftButton);
        QVERIFY(watch.seen());
      } else {
        for (const char* file : kStoreFiles) {
          const int fd = ::open(folder.File(file).c_str(), O_RDONLY | O_CLOEXEC);
          QVERIFY2(fd >= 0, file);
          ::close(fd);
        }
      }
      // Other programs open the store and close it, each the last to close it, if the window's
      // locks were gone: one that reads, one that writes.
      QCOMPARE(ItemsSeenByAnotherProgram(), run * kRecords);
      const testing_halvory::ProcessResult added = testing_halvory::RunProcess(
          {HALVORY_CLI, "accounts", "add", "visitor " + std::to_string(run)});
      QCOMPARE(added.exit_code, 0);
    }
    form.reset();
    QCOMPARE(ItemsSeenByAnotherProgram(), 3 * kRecords);
  }

  // Between two conversions in one window the store at its path goes, or becomes another file:
  // the second conversion writes the store that is at the path then.
  void eachConversionWritesTheStoreAtItsPath_data() {
    QTest::addColumn<bool>("replaced");  // else removed, with its journal files
    QTest::newRow("removed with its journal files") << false;
    QTest::newRow("replaced by another store, its journal files left") << true;
  }
  void eachConversionWritesTheStoreAtItsPath() {
    QFETCH(bool, replaced);
    testing_files::TempFolder folder;
    const std::string store = folder.File("s.db");
    testing_halvory::ScopedEnv store_env("HALVORY_STORE", store);
    testing_halvory::ScopedEnv user_env("HALVORY_USER", std::string("tester"));
    testing_app::RecordedBoxes boxes;
    auto form = std::make_unique<app::qt::TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* file_box = form->findChild<QLineEdit*>("Edit1");
    auto* convert = form->findChild<QPushButton*>("Button1");

    file_box->setText(QString::fromStdString(folder.Write("first.txt", Notes(1))));
    QTest::mouseClick(convert, Qt::LeftButton);
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    if (replaced) {
      // A store made elsewhere, by another program, moved over the window's.
      const std::string other = folder.File("other.db");
      testing_halvory::ScopedEnv other_env("HALVORY_STORE", other);
      QCOMPARE(testing_halvory::RunProcess({HALVORY_CLI, "accounts", "add", "someone"}).exit_code,
               0);
      QCOMPARE(::rename(other.c_str(), store.c_str()), 0);
    } else {
      for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((store + suffix).c_str());
    }

    file_box->setText(QString::fromStdString(folder.Write("second.txt", Notes(2))));
    QTest::mouseClick(convert, Qt::LeftButton);
    QCOMPARE(boxes.shown.value(boxes.shown.size() - 1),
             QStringLiteral("Information: Conversion completed. 5 items converted."));
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    form.reset();
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    const testing_halvory::ProcessResult accounts =
        testing_halvory::RunProcess({HALVORY_CLI, "accounts"});
    QCOMPARE(accounts.out.find("someone") != std::string::npos, replaced);
  }
};

QTEST_MAIN(WindowStoreTest)
#include "window_store_test.moc"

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

// The window shown over a store of its own in a fresh folder, signed in as "tester".
struct WindowOverStore {
  explicit WindowOverStore(const char* store_name)
      : store(folder.File(store_name)),
        store_env("HALVORY_STORE", store),
        user_env("HALVORY_USER", std::string("tester")),
        form(std::make_unique<app::qt::TForm1>()) {
    form->show();
  }
  // Converts an export of these bytes, written under name, with a click on Convert.
  void Convert(const std::string& name, const std::string& bytes) {
    form->findChild<QLineEdit*>("Edit1")->setText(
        QString::fromStdString(folder.Write(name, bytes)));
    QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
  }
  [[nodiscard]] QString LastBox() const { return boxes.shown.value(boxes.shown.size() - 1); }

  testing_files::TempFolder folder;
  const std::string store;
  testing_halvory::ScopedEnv store_env;
  testing_halvory::ScopedEnv user_env;
  testing_app::RecordedBoxes boxes;
  std::unique_ptr<app::qt::TForm1> form;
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
    WindowOverStore window("cal.db");
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    const testing_files::TempFolder& folder = window.folder;
    auto* open = window.form->findChild<QPushButton*>("BitBtn1");

    for (int run = 1; run <= 3; ++run) {
      window.Convert("export" + std::to_string(run) + ".txt", Notes(run));
      QCOMPARE(window.LastBox(),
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
    window.form.reset();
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
    WindowOverStore window("s.db");
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    const std::string& store = window.store;

    window.Convert("first.txt", Notes(1));
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    if (replaced) {
      // A store made elsewhere, by another program, moved over the window's.
      const std::string other = window.folder.File("other.db");
      testing_halvory::ScopedEnv other_env("HALVORY_STORE", other);
      QCOMPARE(testing_halvory::RunProcess({HALVORY_CLI, "accounts", "add", "someone"}).exit_code,
               0);
      QCOMPARE(::rename(other.c_str(), store.c_str()), 0);
    } else {
      for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((store + suffix).c_str());
    }

    window.Convert("second.txt", Notes(2));
    QCOMPARE(window.LastBox(),
             QStringLiteral("Information: Conversion completed. 5 items converted."));
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    window.form.reset();
    QCOMPARE(ItemsSeenByAnotherProgram(), kRecords);
    const testing_halvory::ProcessResult accounts =
        testing_halvory::RunProcess({HALVORY_CLI, "accounts"});
    QCOMPARE(accounts.out.find("someone") != std::string::npos, replaced);
  }
};

QTEST_MAIN(WindowStoreTest)
#include "window_store_test.moc"

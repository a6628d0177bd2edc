// The window itself (offscreen) converting into Radicale and into Xandikos: its boxes are those
// of the same export converted into the SQLite store and a second conversion of it doubles
// nothing; on Radicale, whose users and rights the tests set, a proxy lands in the resource's
// calendar, and a password the server refuses is the log-on failure that closes the window.
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/qt/form1.h"
#include "tests/support/dav_servers.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"
#include "tests/support/qt_window_helpers.h"
#include "tests/support/stand_in.h"

namespace {

using testing_dav::ServerKind;
using testing_halvory::ScopedEnv;

// The items another program finds in the chosen store: `halvory items`, one line each.
int ItemsListed(const std::string& account = "") {
  std::vector<std::string> argv = {HALVORY_CLI, "items", "--format", "jsonl"};
  if (!account.empty()) argv.insert(argv.end(), {"--account", account});
  const testing_halvory::ProcessResult listed = testing_halvory::RunProcess(argv);
  if (listed.exit_code != 0) return -1;
  return static_cast<int>(std::count(listed.out.begin(), listed.out.end(), '\n'));
}

// A user of the server: none for Xandikos, which signs no one in.
std::optional<std::string> UserOf(ServerKind kind, const std::string& name) {
  if (kind == ServerKind::kXandikos) return std::nullopt;
  return name;
}

}  // namespace

Q_DECLARE_METATYPE(testing_dav::ServerKind)

class WindowCaldavTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(testing_stand_in::Start()); }
  void cleanupTestCase() { testing_stand_in::Stop(); }

  void convertsIntoTheServerAsIntoTheSqliteStore_data() {
    QTest::addColumn<ServerKind>("kind");
    QTest::newRow("Radicale") << ServerKind::kRadicale;
    QTest::newRow("Xandikos") << ServerKind::kXandikos;
    QTest::newRow("Cyrus") << ServerKind::kCyrus;
  }
  void convertsIntoTheServerAsIntoTheSqliteStore() {
    QFETCH(ServerKind, kind);
    testing_files::TempFolder folder;
    testing_dav::DavServer server(kind);
    std::filesystem::create_directories(folder.File("config/halvory"));
    const std::string netrc = folder.Write("config/halvory/netrc",
                                           "machine 127.0.0.1 login alice password " +
                                               std::string(testing_dav::kAlicePassword) +
                                               "\nmachine 127.0.0.1 login dave password not-it\n");
    ::chmod(netrc.c_str(), 0600);
    ScopedEnv config_env("XDG_CONFIG_HOME", folder.File("config"));
    const std::string export_path = folder.File("mixed.txt");
    std::filesystem::copy_file(std::string(MHC_FIXTURES) + "/mixed.txt", export_path);

    // Each run is a click in a new window, as a person starting the program again.
    auto convert = [&](const std::string& store, const std::optional<std::string>& user,
                       const std::string& proxy = "") {
      ScopedEnv store_env("HALVORY_STORE", store);
      ScopedEnv user_env("HALVORY_USER", user);
      testing_app::RecordedBoxes boxes;
      auto form = std::make_unique<app::qt::TForm1>();
      form->show();
      if (!QTest::qWaitForWindowExposed(form.get())) return QStringList{"not shown"};
      form->findChild<QLineEdit*>("Edit1")->setText(QString::fromStdString(export_path));
      form->findChild<QLineEdit*>("Edit2")->setText(QString::fromStdString(proxy));
      QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
      QStringList shown = boxes.shown;
      if (!form->isVisible()) shown << "closed";
      return shown;
    };

    const QStringList sqlite = convert(folder.File("reference.db"), std::string("reference"));
    QCOMPARE(sqlite.size(), 1);
    QVERIFY(sqlite[0].startsWith("Information: Conversion completed."));
    const std::optional<std::string> alice = UserOf(kind, "alice");
    {
      ScopedEnv store_env("HALVORY_STORE", folder.File("reference.db"));
      ScopedEnv user_env("HALVORY_USER", std::string("reference"));
      const int items = ItemsListed();
      QVERIFY(items > 0);
      ScopedEnv server_env("HALVORY_STORE", server.url());
      ScopedEnv alice_env("HALVORY_USER", alice);
      for (int run = 1; run <= 2; ++run) {
        QCOMPARE(convert(server.url(), alice), sqlite);
        QCOMPARE(ItemsListed(), items);
      }
      if (kind == ServerKind::kXandikos) return;
      if (kind == ServerKind::kRadicale) {
        QCOMPARE(convert(server.url(), alice, "shared"), sqlite);
        QCOMPARE(ItemsListed("shared"), items);
      }
    }
    QCOMPARE(convert(server.url(), std::string("dave")),
             QStringList({"Error: Unable to access Halvory!", "closed"}));
  }
};

QTEST_MAIN(WindowCaldavTest)
#include "window_caldav_test.moc"

// An export read where the locale names no character set (cron, a service, a container): the
// window and the migration command both read it as Windows-1252, byte for byte the same, into
// the store and the command's report. Run under LC_ALL=C.
#include <langinfo.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <clocale>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"
#include "tests/support/qt_window_helpers.h"
#include "tests/support/stand_in.h"

namespace {

struct Row {
  const char* range;
  std::string subject;   // the export's bytes
  std::string expected;  // as the store and the report keep it, in UTF-8
};

// The five bytes Windows-1252 leaves unassigned stay the characters of their values.
const Row kRows[] = {
    {"ASCII", "Plain ~text~ 1", "Plain ~text~ 1"},
    {"0x80-0x9F",
     "\x80"
     "5 \x93quoted\x94 \x96 \x85 \x8A\x9F \x81\x9D",
     "€5 “quoted” – … ŠŸ \u0081\u009D"},
    {"0xA0-0xFF", "caf\xE9 \xA3\xA7\xBD \xC3\xA9 \xFF", "café £§½ Ã© ÿ"},
};

std::string Export() {
  std::string bytes;
  for (const Row& row : kRows) {
    bytes += "\"N\",\"1/2/05\",\"\",\"\",\"" + row.subject + "\",\"me\",\"\"\r\n";
  }
  return bytes;
}

// The subjects of the store's items, in order, as `halvory items` lists them.
std::vector<std::string> StoredSubjects() {
  const testing_halvory::ProcessResult listed =
      testing_halvory::RunProcess({HALVORY_CLI, "items", "--format", "jsonl"});
  std::vector<std::string> subjects;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    subjects.push_back(nlohmann::json::parse(line).at("subject").get<std::string>());
  }
  return subjects;
}

std::vector<std::string> Expected() {
  std::vector<std::string> subjects;
  for (const Row& row : kRows) subjects.push_back(row.expected);
  return subjects;
}

}  // namespace

class CLocaleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // What the test is about: the locale, as the window's start-up left it, names no set.
    QCOMPARE(std::string(nl_langinfo(CODESET)), std::string("ANSI_X3.4-1968"));
    QVERIFY(testing_stand_in::Start());
  }
  void cleanupTestCase() { testing_stand_in::Stop(); }

  void windowReadsWindows1252() {
    testing_files::TempFolder folder;
    testing_halvory::ScopedEnv store("HALVORY_STORE", folder.File("cal.db"));
    testing_halvory::ScopedEnv user("HALVORY_USER", std::string("tester"));
    testing_app::RecordedBoxes boxes;
    auto form = testing_app::ShownForm1();
    QVERIFY(form);
    form->findChild<QLineEdit*>("Edit1")->setText(
        QString::fromStdString(folder.Write("cal.txt", Export())));
    QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    QCOMPARE(boxes.shown.value(boxes.shown.size() - 1),
             QStringLiteral("Information: Conversion completed. 3 items converted."));
    form.reset();
    QCOMPARE(StoredSubjects(), Expected());
  }

  // With LC_ALL=C as the suite runs it, and with no locale variable at all.
  void commandReadsWindows1252_data() {
    QTest::addColumn<bool>("no_variable");
    QTest::newRow("LC_ALL=C") << false;
    QTest::newRow("LC_ALL, LC_CTYPE and LANG unset") << true;
  }
  void commandReadsWindows1252() {
    QFETCH(bool, no_variable);
    testing_files::TempFolder folder;
    testing_halvory::ScopedEnv store("HALVORY_STORE", folder.File("cal.db"));
    testing_halvory::ScopedEnv user("HALVORY_USER", std::string("tester"));
    testing_halvory::ScopedEnv state("XDG_STATE_HOME", folder.File("state"));
    std::optional<testing_halvory::ScopedEnv> unset[3];
    if (no_variable) {
      unset[0].emplace("LC_ALL", std::nullopt);
      unset[1].emplace("LC_CTYPE", std::nullopt);
      unset[2].emplace("LANG", std::nullopt);
    }
    const std::string export_file = folder.Write("cal.txt", Export());
    const testing_halvory::ProcessResult run = testing_halvory::RunProcess(
        {MORVANE_MIGRATE, "--report", folder.File("report.jsonl"), export_file});
    QVERIFY2(run.exit_code == 0, run.err.c_str());
    QCOMPARE(StoredSubjects(), Expected());

    std::istringstream report(testing_files::ReadFile(folder.File("report.jsonl")));
    std::vector<std::string> reported;
    for (std::string line; std::getline(report, line);) {
      const auto object = nlohmann::json::parse(line);
      if (object.contains("subject")) reported.push_back(object.at("subject").get<std::string>());
    }
    QCOMPARE(reported, Expected());
  }
};

QTEST_MAIN(CLocaleTest)
#include "c_locale_test.moc"

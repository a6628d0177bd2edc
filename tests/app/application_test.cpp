// Start-up and shut-down around the message loop. RunApplication makes the application object
// itself, so this test runs without one of its own.
#include "app/qt/application.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/form1.h"
#include "conversion/conversion.h"
#include "groupware/automation.h"
#include "groupware/named_object.h"

namespace {

constexpr char kProbeClass[] = "AppTest.Probe";

// Whether the automation library is running on this thread: only then can objects be created.
bool AutomationRunning() {
  // The created object is thrown away at once. Only AutomationError counts as "not running"; any
  // other exception leaves the function and fails the test.
  try {
    (void)groupware::CreateObject(kProbeClass);
    return true;
  } catch (const groupware::AutomationError&) {
    return false;
  }
}

// Notes its own release, and whether the library was still running then.
class NoisyObject : public groupware::NamedObject {
 public:
  NoisyObject(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  ~NoisyObject() override {
    if (log_) log_->push_back(name_ + (AutomationRunning() ? "" : " after shut-down"));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

}  // namespace

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpRunsTheWindowAndShutDownReleasesInOrder() {
    groupware::RegisterAutomationClass(
        kProbeClass, [] { return groupware::MakeObject<NoisyObject>("", nullptr); });
    std::vector<std::string> released;
    bool running_at_registration = false;
    QString title_at_registration;
    bool window_before_registration = true;
    QString window_title;
    bool window_shown = false;

    int argc = 1;
    // QApplication takes char** and may edit argv, so the name lives in a writable array rather
    // than a string literal.
    char name[] = "morvane-converter";
    char* argv[] = {name, nullptr};
    // The callback runs during start-up, before any window exists. Its zero-delay timer fires only
    // once the message loop is processing events, by which time the window is shown.
    const int exit_code = app::qt::RunApplication(argc, argv, [&] {
      running_at_registration = AutomationRunning();
      title_at_registration = QCoreApplication::applicationName();
      window_before_registration = !QApplication::topLevelWidgets().isEmpty();
      QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
          // Other top-level widgets, such as the hidden file dialog, are skipped.
          if (window->objectName() != "Form1") continue;
          window_shown = window->isVisible();
          window_title = window->windowTitle();
          // The state a run leaves, in the window that owns it.
          conversion::ProgramState& state = dynamic_cast<app::qt::TForm1&>(*window).Core().State();
          using groupware::MakeObject;
          state.Session = groupware::Variant(MakeObject<NoisyObject>("Session", &released));
          state.RootAcct = groupware::Variant(MakeObject<NoisyObject>("RootAcct", &released));
          state.ProxyAcct = groupware::Variant(MakeObject<NoisyObject>("ProxyAcct", &released));
          state.CalendarFolder =
              groupware::Variant(MakeObject<NoisyObject>("CalendarFolder", &released));
          state.ProgramDir = "/opt/converter";
          // Closing the only main window ends the message loop, so RunApplication returns its exit
          // code.
          window->close();
        }
      });
    });

    QCOMPARE(exit_code, 0);
    QVERIFY(running_at_registration);
    QCOMPARE(title_at_registration, QStringLiteral("Morvane Converter"));
    QVERIFY(!window_before_registration);
    QVERIFY(window_shown);
    QCOMPARE(window_title, QStringLiteral("Morvane Appointment Conversion Tool v1.02"));
    QCOMPARE(released,
             (std::vector<std::string>{"CalendarFolder", "ProxyAcct", "RootAcct", "Session"}));
    // Once RunApplication has returned, the library is stopped, so the probe class can no longer
    // be created.
    QVERIFY(!AutomationRunning());
    groupware::UnregisterAutomationClass(kProbeClass);
  }
};

QTEST_APPLESS_MAIN(ApplicationTest)
#include "application_test.moc"

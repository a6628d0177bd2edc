#include "app/qt/application.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/core/texts.h"
#include "app/qt/form1.h"
#include "groupware/automation.h"

namespace app::qt {
namespace {

// Qt ends the process (abort, status 134) when no window system plugin can start: no display,
// or one it cannot reach. What it prints first speaks of plugins; a person needs one line.
constexpr char kNoDisplay[] =
    "morvane-converter: no display to show the window on; run it from a desktop session, or "
    "as xvfb-run morvane-converter\n";

QtMessageHandler qt_handler = nullptr;
// The window system's messages while it starts, held back until it has started: they are the
// diagnostics of a failure, or worth seeing after all.
QList<std::pair<QtMsgType, QString>>* held_messages = nullptr;

void Forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (qt_handler) {
    qt_handler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

void StartUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (held_messages && context.category &&
      std::string_view(context.category).starts_with("qt.qpa")) {
    held_messages->append({type, message});
    return;
  }
  Forward(type, context, message);
}

}  // namespace

int RunApplication(int& argc, char** argv, const std::function<void()>& register_servers) {
  // A failure goes unreported: the first run then fails to create its session.
  const bool automation = groupware::Initialize();
  int exit_code = 0;
  {
    QList<std::pair<QtMsgType, QString>> start_up_messages;
    held_messages = &start_up_messages;
    qt_handler = qInstallMessageHandler(StartUpMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(qt_handler);
    held_messages = nullptr;
    for (const auto& [type, message] : start_up_messages) {
      Forward(type, QMessageLogContext(nullptr, 0, nullptr, "qt.qpa"), message);
    }
    // Not the display name: the platform would append that to every window title.
    QApplication::setApplicationName(QString::fromLatin1(core::kApplicationTitle));
    if (register_servers) register_servers();
    TForm1 Form1;
    Form1.show();
    exit_code = QApplication::exec();
  }
  if (automation) groupware::Uninitialize();
  return exit_code;
}

}  // namespace app::qt

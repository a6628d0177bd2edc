#include "app/qt/application.h"

#include <QApplication>

#include "app/core/texts.h"
#include "app/qt/form1.h"
#include "groupware/automation.h"

namespace app::qt {

int RunApplication(int& argc, char** argv, const std::function<void()>& register_servers) {
  // A failure goes unreported: the first run then fails to create its session.
  const bool automation = groupware::Initialize();
  int exit_code = 0;
  {
    QApplication application(argc, argv);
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

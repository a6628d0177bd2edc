#include "app/qt/application.h"
#include "halvory/server.h"

// The stand-in groupware server is the default: it answers under the session's class
// identifier, so a Convert click puts real items in its store.
int main(int argc, char* argv[]) {
  return app::qt::RunApplication(argc, argv, halvory::RegisterServer);
}

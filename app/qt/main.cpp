#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/qt/application.h"
#include "halvory/server.h"

namespace {

constexpr char kHelp[] =
    "Usage: morvane-converter [--help | --version]\n"
    "\n"
    "Opens the converter's window: name a Morvane calendar export in the File box (or pick it\n"
    "with Open), optionally a user or resource to proxy, and click Convert File to create one\n"
    "Halvory item per record. The window takes no other option; morvane-migrate converts from\n"
    "the command line.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Environment: HALVORY_STORE, HALVORY_USER and HALVORY_BUSY_TIMEOUT_MS, the stand-in\n"
    "server's settings (see halvory --help).\n";

constexpr char kVersion[] = "morvane-converter " MHC_VERSION "\n";

// Prints the text and ends the program: 0, or 1 when standard output could not take it.
int Print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "morvane-converter: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

// The exit status of a command line that is not the window's, before any window is made; none
// for a bare start.
std::optional<int> Options(int argc, char* argv[]) {
  if (argc < 2) return std::nullopt;
  const std::string_view option = argv[1];
  if (argc == 2 && (option == "--help" || option == "-h")) return Print(kHelp);
  if (argc == 2 && option == "--version") return Print(kVersion);
  const std::string_view unknown = option == "--help" || option == "-h" || option == "--version"
                                       ? std::string_view(argv[2])
                                       : option;
  std::fprintf(stderr,
               "morvane-converter: unrecognised argument '%.*s' (morvane-converter --help lists "
               "the options)\n",
               static_cast<int>(unknown.size()), unknown.data());
  return 2;
}

}  // namespace

// The stand-in groupware server is the default: it answers under the session's class
// identifier, so a Convert click puts real items in its store.
int main(int argc, char* argv[]) {
  if (const std::optional<int> status = Options(argc, argv)) return *status;
  return app::qt::RunApplication(argc, argv, halvory::RegisterServer);
}

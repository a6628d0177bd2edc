// Converts one export into the stand-in server's store as the window would, without a window:
// the process that the kill test starts and kills. Prints the boxes the user would see.
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>

#include "conversion/engine.h"
#include "groupware/automation.h"
#include "halvory/server.h"

namespace {

class PrintingUi : public conversion::ConversionUi {
 public:
  PrintingUi(std::string file, std::string proxy)
      : file_(std::move(file)), proxy_(std::move(proxy)) {}
  std::string FileBoxText() override { return file_; }
  std::string ProxyBoxText() override { return proxy_; }
  void ShowBusy(std::string_view caption) override { Print("busy", caption); }
  void ShowIdle(std::string_view) override {}
  void ProcessMessages() override {}
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override {
    Print(kind == conversion::MessageKind::Error ? "Error" : "Information", text);
  }
  void CloseWindow() override { Print("close", ""); }
  static void Print(std::string_view what, std::string_view text) {
    std::printf("%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }

 private:
  std::string file_;
  std::string proxy_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: convert_driver EXPORT [PROXY]\n");
    return 2;
  }
  std::setlocale(LC_ALL, "");
  if (!groupware::Initialize()) return 1;
  halvory::RegisterServer();
  PrintingUi ui(argv[1], argc > 2 ? argv[2] : "");
  int status = 0;
  {
    conversion::ProgramState state;
    try {
      conversion::ConvertFile(state, ui);
    } catch (const std::exception& error) {
      PrintingUi::Print("error box", error.what());
      status = 1;
    }
  }
  groupware::Uninitialize();
  return status;
}

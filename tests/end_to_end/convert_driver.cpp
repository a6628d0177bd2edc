// Converts one export into the stand-in server's store as the window would, without a window:
// the process that the kill and concurrency tests start, kill and run side by side. Prints the
// boxes the user would see.
//
//   convert_driver [--hold-boxes] [--stop-after-calls N] EXPORT [PROXY]
//
// --hold-boxes          after printing a box, waits for a line on standard input, as a box
//                       waits for its OK button, so a test can act while the box is up
// --stop-after-calls N  after the Nth automation call on the server's objects has returned,
//                       prints "stopped after call N" and waits to be killed
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "conversion/engine.h"
#include "groupware/automation.h"
#include "groupware/dispatch.h"
#include "halvory/objects.h"
#include "halvory/server.h"

namespace {

bool hold_boxes = false;
long stop_after_calls = 0;  // 0: never
long calls = 0;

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
    Print(kind == conversion::MessageKind::kError ? "Error" : "Information", text);
    if (hold_boxes) {
      char line[64];
      (void)std::fgets(line, sizeof line, stdin);
    }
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

// Stands in front of one of the server's objects, and of every object its calls return:
// counts the calls and stops after the one asked for, with whatever it left undone still open.
class CallCounter final : public groupware::DispatchObject {
 public:
  static groupware::ObjectRef Wrap(groupware::ObjectRef inner) {
    return groupware::ObjectRef::Adopt(new CallCounter(std::move(inner)));
  }
  void AddRef() noexcept override { ++references_; }
  void Release() noexcept override {
    if (--references_ == 0) delete this;
  }
  groupware::HResult GetIdOfName(std::u16string_view name, groupware::DispId* id) override {
    return inner_.get()->GetIdOfName(name, id);
  }
  groupware::HResult Invoke(groupware::DispId id, unsigned flags,
                            std::span<groupware::Variant> args,
                            std::span<const groupware::DispId> named, groupware::Variant* result,
                            groupware::ExcepInfo* excep) override {
    const groupware::HResult status = inner_.get()->Invoke(id, flags, args, named, result, excep);
    if (result && result->IsObject()) {
      *result = groupware::Variant(Wrap(groupware::ObjectRef::Share(result->Object())));
    }
    if (++calls == stop_after_calls) {
      std::printf("stopped after call %ld\n", calls);
      std::fflush(stdout);
      for (;;) ::pause();
    }
    return status;
  }

 private:
  explicit CallCounter(groupware::ObjectRef inner) : inner_(std::move(inner)) {}
  ~CallCounter() = default;
  groupware::ObjectRef inner_;
  long references_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
    if (std::strcmp(argv[next], "--hold-boxes") == 0) {
      hold_boxes = true;
    } else if (std::strcmp(argv[next], "--stop-after-calls") == 0 && next + 1 < argc) {
      stop_after_calls = std::strtol(argv[++next], nullptr, 10);
    } else {
      break;
    }
  }
  if (next >= argc || std::strncmp(argv[next], "--", 2) == 0) {
    std::fprintf(stderr,
                 "usage: convert_driver [--hold-boxes] [--stop-after-calls N] EXPORT [PROXY]\n");
    return 2;
  }
  std::setlocale(LC_ALL, "");
  if (!groupware::Initialize()) return 1;
  halvory::RegisterServer();
  if (stop_after_calls > 0) {
    groupware::RegisterAutomationClass(std::string(halvory::kSessionClassId),
                                       [] { return CallCounter::Wrap(halvory::NewSession()); });
  }
  PrintingUi ui(argv[next], next + 1 < argc ? argv[next + 1] : "");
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

// The window as a test sees it: boxes with text, and a log of what the engine showed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "conversion/ui.h"

namespace testing_conversion {

class FakeUi : public conversion::ConversionUi {
 public:
  std::string file_box;
  std::string proxy_box;
  std::vector<std::string> events;  // "busy: ...", "idle: ...", "messages", "Error: ...", "close"
  // Called with each event as it happens: another program's moment to act in the run.
  std::function<void(const std::string& event)> on_event;

  std::string FileBoxText() override { return file_box; }
  std::string ProxyBoxText() override { return proxy_box; }
  void ShowBusy(std::string_view caption) override { Log("busy: " + std::string(caption)); }
  void ShowIdle(std::string_view caption) override { Log("idle: " + std::string(caption)); }
  void ProcessMessages() override { Log("messages"); }
  void ShowMessage(conversion::MessageKind kind, std::string_view text) override {
    Log((kind == conversion::MessageKind::kError ? "Error: " : "Information: ") +
        std::string(text));
  }
  void CloseWindow() override { Log("close"); }

  // The message boxes shown, in order.
  [[nodiscard]] std::vector<std::string> Messages() const {
    std::vector<std::string> boxes;
    for (const std::string& event : events) {
      if (event.starts_with("Error: ") || event.starts_with("Information: "))
        boxes.push_back(event);
    }
    return boxes;
  }

 private:
  void Log(std::string event) {
    events.push_back(std::move(event));
    if (on_event) on_event(events.back());
  }
};

}  // namespace testing_conversion

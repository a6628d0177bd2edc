// A recording stand-in for the groupware server, for tests: it answers the object model the
// converter uses, logs every call, argument and final release in order, keeps the items it was
// given, and can be told to fail a chosen member.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "groupware/variant.h"

namespace testing_fake {

struct RecordedItem {
  std::string calendar;  // "RootCalendar" or "ProxyCalendar"
  std::string class_name;
  std::map<std::string, std::string> properties;  // bytes as received, booleans as true/false
};

class RecordingServer {
 public:
  // Registers itself under the session's class identifier, unless told not to (a server that
  // hands out its sessions another way); unregisters when destroyed.
  explicit RecordingServer(bool register_class = true);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // member is "Kind.Name", e.g. "Session.Login", "Session.proxy", "Proxy.Calendar",
  // "Item.subject". The member fails on its (after + 1)-th call and every call after that;
  // an empty description leaves the component's text to the status code.
  void FailOn(const std::string& member, const std::string& description, int after = 0);

  // One line per event, e.g. `Session.proxy("Room 4") -> Proxy`, `Item1.subject := &"x"`,
  // `release Item1`. Control bytes are written as \r, \n or \xHH.
  [[nodiscard]] const std::vector<std::string>& Log() const;
  [[nodiscard]] std::string LogText() const;  // the lines joined, each ending in "\n"
  [[nodiscard]] const std::vector<RecordedItem>& Items() const;
  // Objects created and not yet released.
  [[nodiscard]] int LiveObjects() const;
  void ClearLog();

  // A new session object, logged as the registered class logs its creation.
  [[nodiscard]] groupware::ObjectRef CreateSession();
  // Also hands every log line, as it happens, to sink.
  void SetLogSink(std::function<void(const std::string& line)> sink);

  struct State;

 private:
  static groupware::ObjectRef CreateSession(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
  bool registered_ = true;
};

}  // namespace testing_fake

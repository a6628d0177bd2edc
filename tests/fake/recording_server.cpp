/*
 * Builds a chain of fake automation objects: a Session hands out an Account for the root or the
 * proxy, an Account hands out its calendar Folder, a Folder a Messages collection, and the
 * collection the Items added to it. Every object holds the same shared State, so the log, the
 * items and the live count outlive the objects that wrote them and stay readable through the
 * server. Each member first goes through Enter, which logs the call and throws a planned failure,
 * and only then acts. Items write their properties into State::items by index.
 */
#include "tests/fake/recording_server.h"

#include <cstdio>

#include "groupware/automation.h"
#include "groupware/code_page.h"
#include "groupware/named_object.h"

namespace testing_fake {

using groupware::MemberCall;
using groupware::MemberFailure;
using groupware::ObjectRef;
using groupware::Variant;

struct RecordingServer::State {
  std::vector<std::string> log;
  std::function<void(const std::string&)> sink;
  void Record(std::string line) {
    if (sink) sink(line);
    log.push_back(std::move(line));
  }
  std::vector<RecordedItem> items;
  struct Failure {
    std::string description;
    // How many calls succeed before the member starts failing; calls counts every call made so
    // far, failing ones included.
    int after;
    int calls = 0;
  };
  // Keyed by the object's kind, a dot and the member name, as Enter builds the key.
  std::map<std::string, Failure> failures;
  // Raised in the Recorded constructor and lowered in its destructor.
  int live = 0;
  int messages_made = 0;
};

namespace {

// Quotes and backslashes are written as \x escapes too, so a value's own quote cannot end its
// quoted form in the log; for example, a"b becomes a\x22b. Bytes from 0x80 up pass through
// unchanged.
std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || c == '\\' || c == '"') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Only strings show their contents, with & marking a by-reference one; objects show as <object>,
// and any other kind as <empty>.
std::string Describe(const Variant& value) {
  if (value.IsString()) {
    return std::string(value.IsByRef() ? "&" : "") + "\"" +
           Escape(groupware::FromWide(value.String())) + "\"";
  }
  if (value.IsInt()) return std::to_string(value.Int());
  if (value.IsBool()) return value.Bool() ? "true" : "false";
  if (value.IsObject()) return "<object>";
  return "<empty>";
}

using StatePtr = std::shared_ptr<RecordingServer::State>;

class Recorded : public groupware::NamedObject {
 protected:
  // kind_ keys failures and label_ names the object in the log; Folder and Account pass one label
  // for both, so a failure on "Proxy.Calendar" matches.
  Recorded(StatePtr state, std::string kind, std::string label)
      : state_(std::move(state)), kind_(std::move(kind)), label_(std::move(label)) {
    ++state_->live;
  }
  ~Recorded() override {
    state_->Record("release " + label_);
    --state_->live;
  }

  // Logs the call, then fails it when the test asked for that.
  void Enter(const std::string& name, const MemberCall& call, const std::string& result = {}) {
    std::string line = label_ + "." + name;
    if (call.IsPut()) {
      line += " := " + (call.args.empty() ? std::string("<none>") : Describe(call.args[0]));
      // A put that does not carry exactly the one named property-put id is flagged in its log
      // line.
      if (call.named.size() != 1 || call.named[0] != groupware::kDispIdPropertyPut) {
        line += " (not named)";
      }
    } else if (call.flags == groupware::kInvokeMethod) {
      line += "(";
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        line += (i ? ", " : "") + Describe(call.args[i]);
      }
      line += ")";
    }
    if (!result.empty()) line += " -> " + result;
    auto failure = state_->failures.find(kind_ + "." + name);
    // With after 0 the first call fails; with after 2 the third and every later call fail. The
    // count rises on each call, failing ones included.
    if (failure != state_->failures.end() && failure->second.calls++ >= failure->second.after) {
      state_->Record(line + " FAILS");
      throw MemberFailure{groupware::ToWide(failure->second.description)};
    }
    state_->Record(line);
  }

  static void Return(const MemberCall& call, ObjectRef object) {
    if (call.result) *call.result = Variant(std::move(object));
  }

  StatePtr state_;
  std::string kind_;
  std::string label_;
};

class Item : public Recorded {
 public:
  Item(StatePtr state, std::size_t index, std::string label)
      : Recorded(std::move(state), "Item", std::move(label)), index_(index) {
    for (const char* name :
         {"subject", "StartDate", "EndDate", "DueDate", "BodyText", "OnCalendar"}) {
      // The listed names are string literals, so capturing the pointer stays valid for the
      // object's life.
      AddMember(groupware::ToWide(name), [this, name](MemberCall& call) { Put(name, call); });
    }
  }

 private:
  void Put(const std::string& name, MemberCall& call) {
    Enter(name, call);
    // The check comes after Enter, so an empty put is logged before it is refused.
    if (call.args.empty()) throw MemberFailure{u"A value is required"};
    const Variant& value = call.args[0];
    // Booleans are stored as true or false; any other value is stored as its converted text.
    state_->items[index_].properties[name] =
        value.IsBool() ? (value.Bool() ? "true" : "false") : groupware::FromWide(value.String());
  }
  std::size_t index_;
};

class Collection : public Recorded {
 public:
  Collection(StatePtr state, std::string calendar, std::string label)
      : Recorded(std::move(state), "Messages", std::move(label)), calendar_(std::move(calendar)) {
    AddMember(u"Add", [this](MemberCall& call) {
      // Built from the count before the push, so the first Add is Item1 and gets index 0.
      std::string label = "Item" + std::to_string(state_->items.size() + 1);
      Enter("Add", call, label);
      state_->items.push_back({calendar_, groupware::FromWide(TextArg(call, 0)), {}});
      Return(call, groupware::MakeObject<Item>(state_, state_->items.size() - 1, label));
    });
  }

 private:
  std::string calendar_;
};

class Folder : public Recorded {
 public:
  Folder(StatePtr state, std::string label) : Recorded(std::move(state), label, label) {
    AddMember(u"Messages", [this](MemberCall& call) {
      // The counter is shared by every folder, so the numbering runs across both calendars.
      std::string label = "Messages" + std::to_string(++state_->messages_made);
      Enter("Messages", call, label);
      // The collection's calendar is this folder's label, such as RootCalendar.
      Return(call, groupware::MakeObject<Collection>(state_, label_, label));
    });
  }
};

class Account : public Recorded {
 public:
  Account(StatePtr state, std::string label) : Recorded(std::move(state), label, label) {
    AddMember(u"Calendar", [this](MemberCall& call) {
      std::string label = label_ + "Calendar";
      Enter("Calendar", call, label);
      Return(call, groupware::MakeObject<Folder>(state_, label));
    });
  }
};

class Session : public Recorded {
 public:
  explicit Session(StatePtr state) : Recorded(std::move(state), "Session", "Session") {
    AddMember(u"Login", [this](MemberCall& call) { Enter("Login", call); });
    AddMember(u"RootAccount", [this](MemberCall& call) {
      Enter("RootAccount", call, "Root");
      Return(call, groupware::MakeObject<Account>(state_, "Root"));
    });
    AddMember(u"proxy", [this](MemberCall& call) {
      Enter("proxy", call, "Proxy");
      Return(call, groupware::MakeObject<Account>(state_, "Proxy"));
    });
  }
};

constexpr char kClassId[] = "TarvikGroupWareSession";

}  // namespace

RecordingServer::RecordingServer(bool register_class) : state_(std::make_shared<State>()) {
  registered_ = register_class;
  if (registered_) {
    // The factory captures the shared state, not this.
    groupware::RegisterAutomationClass(kClassId, [state = state_] { return CreateSession(state); });
  }
}

ObjectRef RecordingServer::CreateSession(const std::shared_ptr<State>& state) {
  // Logged before the object exists, so this line precedes every call on the session.
  state->Record("create Session");
  return groupware::MakeObject<Session>(state);
}

ObjectRef RecordingServer::CreateSession() { return CreateSession(state_); }

void RecordingServer::SetLogSink(std::function<void(const std::string& line)> sink) {
  state_->sink = std::move(sink);
}

RecordingServer::~RecordingServer() {
  if (registered_) groupware::UnregisterAutomationClass(kClassId);
}

void RecordingServer::FailOn(const std::string& member, const std::string& description, int after) {
  // Replaces any earlier rule for this member, starting its call count again at zero.
  state_->failures[member] = State::Failure{description, after};
}

const std::vector<std::string>& RecordingServer::Log() const { return state_->log; }

std::string RecordingServer::LogText() const {
  std::string text;
  for (const std::string& line : state_->log) text += line + "\n";
  return text;
}

const std::vector<RecordedItem>& RecordingServer::Items() const { return state_->items; }
int RecordingServer::LiveObjects() const { return state_->live; }
// Leaves the items, the failure rules and the live count as they are.
void RecordingServer::ClearLog() { state_->log.clear(); }

}  // namespace testing_fake

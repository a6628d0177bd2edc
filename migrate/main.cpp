// morvane-migrate: the migration command. On Linux its sessions reach the stand-in server, as
// the window's do; on Windows, the groupware server registered for COM.
#include <clocale>
#include <exception>
#include <filesystem>
#include <system_error>

#include "conversion/conversion.h"
#include "groupware/automation.h"
#include "halvory/date_text.h"
#include "migrate/migration.h"
#include "migrate/report.h"
#include "migrate/signals.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "halvory/caldav/calendar_store.h"
#include "halvory/caldav/session.h"
#include "halvory/server.h"
#include "halvory/sqlite/store.h"
#include "halvory/store_choice.h"
#include "halvory/store_location.h"
#include "migrate/stand_in_target.h"
#endif

namespace {

#if defined(_WIN32)
std::string Variable(const char* name) {
  char value[512];
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  return size > 0 && size < sizeof value ? std::string(value, size) : std::string();
}
#endif

#if !defined(_WIN32)
// Whether the user may open proxy's calendar in the store at path, read as the server reads it;
// a store not made yet holds no grant.
bool ProxyGranted(const std::string& path, const std::string& user, std::string_view proxy) {
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return false;
  try {
    halvory::Store store(path, halvory::Store::OpenMode::kReadOnly);
    // The name as the server receives it: through the automation layer's strings.
    const auto account = store.FindAccount(migrate::ToUtf8(proxy));
    const auto own = store.FindAccount(user);
    return account && own && store.HasGrantedProxy(account->id, own->id);
  } catch (const std::exception&) {
    return false;
  }
}

// The store identity of the calendar a sign-in finds at the settings' URL; where the server
// cannot be reached, that of the URL as given (the real run then fails at its sign-in).
std::string CalendarFoundAt(const halvory::caldav::Settings& settings) {
  try {
    const auto session = halvory::caldav::Session::SignIn(settings, [](const std::string&) {});
    halvory::caldav::Settings found = settings;
    found.url = session->calendar().url;
    return halvory::caldav::StoreIdentity(found);
  } catch (const halvory::caldav::CaldavError&) {
    return halvory::caldav::StoreIdentity(settings);
  }
}
#endif

migrate::Environment ThisSystem() {
  migrate::Environment environment;
  // The stand-in's reading of a date text: what a groupware system surely takes.
  environment.date_rule = [](std::string_view text) {
    return halvory::ParseDateText(text).has_value();
  };
#if defined(_WIN32)
  environment.system = [] { return "COM server on " + Variable("COMPUTERNAME"); };
  environment.user = [] { return Variable("USERDOMAIN") + "\\" + Variable("USERNAME"); };
  // What the session would say of itself, read from the server's registration: the dry run
  // starts no server and finds the journal the real run keeps.
  environment.identity = [] { return groupware::ClassIdentity(conversion::kSessionClassId); };
#else
  environment.system = []() -> std::string {
    try {
      const halvory::StoreChoice choice = halvory::ChooseStore();
      return choice.server ? halvory::caldav::StoreIdentity(*choice.server)
                           : "stand-in store " + choice.sqlite_path;
    } catch (const std::exception&) {
      return "stand-in store";
    }
  };
  environment.user = []() -> std::string {
    try {
      return halvory::SignedInUserName();
    } catch (const std::exception&) {
      return "";
    }
  };
  // What a session would say, read without one: a store the command never wrote to has
  // nothing to say, and no journal either. A CalDAV store is named by the calendar its sign-in
  // finds, as the real run's session names it, whether the URL is the calendar's or its
  // server's; it keeps no counts, its items' names keep them from doubling.
  environment.identity = []() -> std::string {
    try {
      const halvory::StoreChoice choice = halvory::ChooseStore();
      if (choice.server) return CalendarFoundAt(*choice.server);
      halvory::Store store(choice.sqlite_path, halvory::Store::OpenMode::kReadOnly);
      return store.Identity();
    } catch (const std::exception&) {
      return "";
    }
  };
  environment.marks = [](const std::string& name) -> migrate::RunMarks {
    try {
      const halvory::StoreChoice choice = halvory::ChooseStore();
      if (choice.server) return std::nullopt;
      halvory::Store store(choice.sqlite_path, halvory::Store::OpenMode::kReadOnly);
      return store.MarksOf(name);
    } catch (const std::exception&) {
      return std::vector<std::pair<std::int64_t, std::int64_t> >{};
    }
  };
  // The store judged as the real run's log-on judges it, and the proxy as its server grants it,
  // read-only. A CalDAV server is left to the real run: its sign-in may make the calendar.
  environment.check_target = [](std::string_view proxy) {
    const halvory::StoreChoice choice = halvory::ChooseStore();
    if (choice.server) return true;
    const std::string user = halvory::SignedInUserName();
    halvory::Store::CheckSignIn(choice.sqlite_path, user);
    return proxy.empty() || ProxyGranted(choice.sqlite_path, user, proxy);
  };
  environment.server_files = []() -> std::vector<std::string> {
    try {
      const halvory::StoreChoice choice = halvory::ChooseStore();
      if (choice.server) return {};
      const std::string& store = choice.sqlite_path;
      return {store, store + "-wal", store + "-shm", store + "-journal"};
    } catch (const std::exception&) {
      return {};
    }
  };
  environment.targets = migrate::StandInTargets();
#endif
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  // First: a stop that comes while anything is opened still ends with a report and its status.
  migrate::CatchStopSignals();
  std::setlocale(LC_ALL, "");
  // A failure shows as the first run's failure to create its session.
  const bool automation = groupware::Initialize();
#if !defined(_WIN32)
  halvory::RegisterServer();
#endif
  const int status = migrate::RunCommand(argc, argv, ThisSystem());
  if (automation) groupware::Uninitialize();
  return status;
}

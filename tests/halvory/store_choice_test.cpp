// Which store the window, halvory and morvane-migrate use: HALVORY_STORE as a server's URL or
// as a file, else the settings halvory connect wrote, else the SQLite file's usual place.
#include "halvory/store_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "halvory/caldav/settings.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_halvory {
namespace {

struct ChoiceCase {
  const char* name;
  std::optional<std::string> store;  // HALVORY_STORE
  std::optional<std::string> user;   // HALVORY_USER
  bool saved;                        // halvory connect chose https://saved.example/ as "sam"
  std::string shown;           // the store, as messages name it; "/..." is under the test's folder
  std::string user_signed_in;  // the server's user; unused for a file
};

class StoreChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Points XDG_CONFIG_HOME and XDG_DATA_HOME into a fresh folder, so both the saved settings and the
// default file live there, and sets HALVORY_STORE and HALVORY_USER per case.
TEST_P(StoreChoiceTest, ChoosesAsDocumented) {
  testing_files::TempFolder folder;
  ScopedEnv config("XDG_CONFIG_HOME", folder.File("config"));
  ScopedEnv data("XDG_DATA_HOME", folder.File("data"));
  ScopedEnv store("HALVORY_STORE", GetParam().store);
  ScopedEnv user("HALVORY_USER", GetParam().user);
  if (GetParam().saved) {
    halvory::caldav::Settings saved;
    saved.url = "https://saved.example/";
    saved.user = "sam";
    saved.connections = 8;
    // Makes the halvory folder under the config home so the settings can be saved there.
    std::filesystem::create_directories(folder.File("config/halvory"));
    halvory::caldav::SaveSettings(halvory::caldav::SettingsPath(), saved);
  }
  const halvory::StoreChoice choice = halvory::ChooseStore();
  std::string shown = GetParam().shown;
  // A leading / marks a path under the test folder: /data/halvory/halvory.db becomes that folder's
  // data/halvory/halvory.db.
  if (shown.starts_with("/")) shown = folder.File(shown.substr(1));
  EXPECT_EQ(choice.Shown(), shown);
  if (choice.server) {
    EXPECT_EQ(choice.server->user, GetParam().user_signed_in);
    EXPECT_EQ(choice.server->netrc_path, folder.File("config") + "/halvory/netrc");
    // 8 connections come from the saved settings; without them the server gets 4.
    EXPECT_EQ(choice.server->connections, GetParam().saved ? 8u : 4u);
  }
}

// A file in HALVORY_STORE beats the saved settings. So does a URL, which takes the saved user when
// HALVORY_USER is unset. HALVORY_USER is ignored when the saved settings alone choose. The URL is
// shown as given, upper-case scheme included.
INSTANTIATE_TEST_SUITE_P(
    Choices, StoreChoiceTest,
    ::testing::Values(ChoiceCase{"NothingChosen", std::nullopt, std::nullopt, false,
                                 "/data/halvory/halvory.db", ""},
                      ChoiceCase{"Saved", std::nullopt, "ignored", true,
                                 "the CalDAV server https://saved.example/", "sam"},
                      ChoiceCase{"FileOverSaved", "other.db", std::nullopt, true, "other.db", ""},
                      ChoiceCase{"UrlOverSaved", "https://dav.example.org/cal/", "alice", true,
                                 "the CalDAV server https://dav.example.org/cal/", "alice"},
                      ChoiceCase{"UrlWithTheSavedUser", "HTTPS://dav.example.org/", std::nullopt,
                                 true, "the CalDAV server HTTPS://dav.example.org/", "sam"},
                      ChoiceCase{"UrlAlone", "http://localhost:5232/", std::nullopt, false,
                                 "the CalDAV server http://localhost:5232/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreChoice, RefusesWhatTheServerUrlRuleRefuses) {
  ScopedEnv store("HALVORY_STORE", std::string("http://dav.example.org/"));
  try {
    (void)halvory::ChooseStore();
    FAIL() << "plain http to another host was taken";
  } catch (const halvory::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("dav.example.org"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace testing_halvory

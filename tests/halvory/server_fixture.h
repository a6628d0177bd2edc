// A signed-in session on a temporary store, reached only through the automation layer.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <string_view>

#include "groupware/automation.h"
#include "halvory/server.h"
#include "halvory/sqlite/store.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/files.h"

namespace testing_halvory {

inline constexpr const char* kAppointment = "HV.MESSAGE.APPOINTMENT";
inline constexpr const char* kTask = "HV.MESSAGE.TASK";
inline constexpr const char* kNote = "HV.MESSAGE.NOTE";

// The text of the automation error that call raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const groupware::AutomationError& error) {
    return error.what();
  }
  return "(no error)";
}

class ServerTest : public ::testing::Test {
 protected:
  // Texts cross the layer in the locale's code page; UTF-8 lets every test character through.
  static void SetUpTestSuite() { std::setlocale(LC_ALL, "C.UTF-8"); }

  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    halvory::RegisterServer();
  }
  void TearDown() override {
    halvory::UnregisterServer();
    groupware::Uninitialize();
  }

  // Static helpers are public so that tables of calls can use them.
 public:
  [[nodiscard]] static groupware::Variant NewSession() {
    return groupware::CreateObject(halvory::kSessionClassId);
  }
  [[nodiscard]] static groupware::Variant SignedIn() {
    groupware::Variant session = NewSession();
    groupware::CallMethod(session, "Login", {}, nullptr);
    return session;
  }
  [[nodiscard]] static groupware::Variant Get(const groupware::Variant& target,
                                              std::string_view name) {
    groupware::Variant result;
    groupware::GetValue(target, name, &result);
    return result;
  }
  // What the converter does for each record: a fresh collection, then Add(class, 3).
  [[nodiscard]] static groupware::Variant AddItem(const groupware::Variant& account,
                                                  std::string_view class_name) {
    groupware::Variant messages = Get(Get(account, "Calendar"), "Messages");
    groupware::Variant item;
    groupware::CallMethod(messages, "Add", {groupware::Arg::Text(class_name), 3}, &item);
    return item;
  }
  // By reference, as the converter passes its texts.
  static void Put(const groupware::Variant& item, std::string_view name, std::string text) {
    groupware::PutProperty(item, name, groupware::Arg::TextRef(text));
  }

 protected:
  // A second connection of the test's own, to set up accounts and read back what arrived.
  [[nodiscard]] halvory::Store& Store() {
    if (!store_) store_.emplace(store_path_, halvory::Store::OpenMode::kCreate);
    return *store_;
  }
  [[nodiscard]] std::vector<halvory::Item> ItemsOf(std::string_view account) {
    std::optional<halvory::Account> found = Store().FindAccount(account);
    return found ? Store().Items(found->id) : std::vector<halvory::Item>{};
  }

  testing_files::TempFolder dir_;
  std::string store_path_ = dir_.File("halvory.db");
  ScopedEnv store_env_{"HALVORY_STORE", store_path_};
  ScopedEnv user_env_{"HALVORY_USER", "tester"};
  std::optional<halvory::Store> store_;
};

}  // namespace testing_halvory

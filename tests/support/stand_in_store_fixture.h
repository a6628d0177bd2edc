// A conversion through the real engine into the real stand-in server, on a temporary store.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/steps.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "halvory/sqlite/store.h"
#include "tests/support/environment_process_sqlite.h"
#include "tests/support/fake_conversion_ui.h"
#include "tests/support/files.h"

namespace testing_e2e {

// The window, with a hook at each busy caption: the run is held there while the hook runs.
class HookedUi : public testing_conversion::FakeUi {
 public:
  std::function<void(std::string_view caption)> on_busy;
  void ShowBusy(std::string_view caption) override {
    FakeUi::ShowBusy(caption);
    if (on_busy) on_busy(caption);
  }
};

class StoreTest : public testing::Test {
 protected:
  static constexpr const char* kUser = "tester";

  StoreTest()
      : store_path_(dir_.File("halvory.db")),
        store_env_("HALVORY_STORE", store_path_),
        user_env_("HALVORY_USER", std::string(kUser)) {}

  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    halvory::RegisterServer();
    state_ = std::make_unique<conversion::ProgramState>();
  }
  void TearDown() override {
    state_.reset();  // releases its references while the library still runs
    halvory::UnregisterServer();
    groupware::Uninitialize();
  }

  // One Convert click, as the window makes it.
  void Convert(const std::string& file_box, const std::string& proxy_box = "") {
    ui_.file_box = file_box;
    ui_.proxy_box = proxy_box;
    try {
      conversion::ConvertFile(*state_, ui_);
    } catch (const std::exception& error) {
      ui_.events.push_back(std::string("error box: ") + error.what());
    }
  }

  // The items of an account's calendar; none when the store was never made.
  std::vector<halvory::Item> Items(const std::string& account = kUser) {
    if (!std::filesystem::exists(store_path_)) return {};
    halvory::Store store(store_path_, halvory::Store::OpenMode::kExisting);
    auto found = store.FindAccount(account);
    return found ? store.Items(found->id) : std::vector<halvory::Item>{};
  }

  // A copy of a checked-in export in the test's folder, so the intermediate file lands there.
  std::string CopyIn(const std::string& source) {
    const std::string copy = dir_.File(std::filesystem::path(source).filename().string());
    std::filesystem::copy_file(source, copy);
    return copy;
  }

  // As Items(), but a store that is no store holds nothing.
  std::size_t StoredItemCount() {
    try {
      return Items().size();
    } catch (const halvory::StoreError&) {
      return 0;
    }
  }

  testing_halvory::ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), HALVORY_CLI);
    return testing_halvory::RunProcess(args);
  }

  testing_files::TempFolder dir_;
  std::string store_path_;
  testing_halvory::ScopedEnv store_env_;
  testing_halvory::ScopedEnv user_env_;
  testing_conversion::FakeUi ui_;
  std::unique_ptr<conversion::ProgramState> state_;  // the window's, fresh for every test
};

}  // namespace testing_e2e

// A conversion run as the window drives it, against the recording fake server.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>

#include "conversion/steps.h"
#include "groupware/automation.h"
#include "tests/fake/recording_server.h"
#include "tests/support/fake_conversion_ui.h"
#include "tests/support/files.h"

namespace testing_conversion {

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(groupware::Initialize());
    state_ = std::make_unique<conversion::ProgramState>();
    server_ = std::make_unique<testing_fake::RecordingServer>();
  }
  void TearDown() override {
    state_.reset();  // releases its references while the library still runs
    server_.reset();
    groupware::Uninitialize();
  }

  // One Convert click; an error the run raises ends as the standard error box does.
  void Convert() {
    try {
      conversion::ConvertFile(*state_, ui_);
    } catch (const std::exception& error) {
      ui_.events.push_back(std::string("error box: ") + error.what());
    }
  }

  // Converts export bytes written next to a fresh intermediate file.
  void ConvertExport(const std::string& bytes) {
    ui_.file_box = folder_.Write("cal.txt", bytes);
    Convert();
  }

  [[nodiscard]] std::string LastEvent() const {
    return ui_.events.empty() ? std::string() : ui_.events.back();
  }

  testing_files::TempFolder folder_;
  FakeUi ui_;
  std::unique_ptr<conversion::ProgramState> state_;  // the window's, fresh for every test
  std::unique_ptr<testing_fake::RecordingServer> server_;
};

}  // namespace testing_conversion

// The window's core against a recording view: the handlers' logic that both shells share.
#include "app/core/form1_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/form1_controls.h"
#include "app/core/texts.h"
#include "tests/support/box_texts.h"

namespace {

using app::core::ClickHandler;
using testing::ElementsAre;

// Records what the core asks, as "call: argument" lines.
class RecordingView final : public app::core::Form1View {
 public:
  // Each view call the core makes is appended here in order. The tests compare the whole list with
  // ElementsAre, so an extra, missing or reordered call fails them.
  std::vector<std::string> calls;
  std::string file_box;
  std::string current_folder = "/start/here";
  // Left empty, this models the user cancelling the dialog.
  std::optional<std::string> next_pick;  // what the Open dialog gives back
  // Runs inside ExecuteOpenDialog, after the dialog call is logged. It lets a test click or throw
  // while the core is in the middle of its Open handler.
  std::function<void()> during_dialog;   // what happens while the dialog is open

  // Reading the boxes is not logged, so reads never show up in calls.
  std::string FileBoxText() override { return file_box; }
  std::string ProxyBoxText() override { return ""; }
  void SetFileBoxText(std::string_view path) override {
    file_box = path;
    calls.push_back("file box: " + file_box);
  }
  void ShowWaitCursor(bool waiting) override { calls.push_back(waiting ? "hourglass" : "arrow"); }
  void ShowConvertCaption(std::string_view caption) override {
    calls.push_back("caption: " + std::string(caption));
  }
  void ProcessMessages() override { calls.push_back("process messages"); }
  // Every kind other than kError is logged with the "Information: " prefix.
  void ShowMessageDialog(conversion::MessageKind kind, std::string_view text) override {
    calls.push_back((kind == conversion::MessageKind::kError ? "Error: " : "Information: ") +
                    std::string(text));
  }
  void ShowErrorBox(std::string_view text) override {
    calls.push_back("error box: " + std::string(text));
  }
  std::optional<std::string> ExecuteOpenDialog(const std::string& start_folder) override {
    calls.push_back("open dialog in: " + start_folder);
    if (during_dialog) during_dialog();
    return next_pick;
  }
  std::string CurrentFolder() override { return current_folder; }
  void SetCurrentFolder(const std::string& folder) override {
    current_folder = folder;
    calls.push_back("current folder: " + folder);
  }
  void Close() override { calls.push_back("close"); }
};

// The current-folder rule is process-wide state set by a free function, not by the core. It is
// reset before and after each test so that one test's FormCreate cannot turn it on for the next.
class Form1Core : public testing::Test {
 protected:
  void SetUp() override { app::core::SetCurrentFolderRule(false); }
  void TearDown() override { app::core::SetCurrentFolderRule(false); }
  RecordingView view_;
  // view_ must be declared above core_: members are built in declaration order, so the view exists
  // before the core is given it.
  app::core::Form1Core core_{view_};
};

TEST_F(Form1Core, FormCreateTurnsTheCurrentFolderRuleOn) {
  ASSERT_FALSE(app::core::CurrentFolderRule());
  core_.FormCreate();
  EXPECT_TRUE(app::core::CurrentFolderRule());
}

TEST_F(Form1Core, TheOpenDialogStartsInTheCurrentFolderBeforeAnyRun) {
  core_.FormCreate();
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: /start/here"));
}

// Without FormCreate the rule stays off, and the dialog is handed an empty start folder.
TEST_F(Form1Core, WithoutTheRuleTheDialogChoosesItsOwnFolder) {
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: "));
}

// A non-empty ProgramDir takes precedence over the current folder, here "/opt/converter" over
// "/start/here".
TEST_F(Form1Core, OnceARunHasSetTheProgramFolderTheDialogStartsThere) {
  core_.FormCreate();
  core_.State().ProgramDir = "/opt/converter";
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: /opt/converter"));
}

// As the standard Windows dialog does: the current folder follows a pick, not a cancel.
TEST_F(Form1Core, APickFillsTheFileBoxAndMovesTheCurrentFolder) {
  core_.FormCreate();
  view_.file_box = "typed";
  view_.next_pick = "/exports/march/cal.txt";
  // The pick "/exports/march/cal.txt" fills the File box. Its folder, "/exports/march", becomes
  // the current folder and the start of the next dialog.
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls,
              ElementsAre("open dialog in: /start/here", "file box: /exports/march/cal.txt",
                          "current folder: /exports/march"));
  view_.calls.clear();
  view_.next_pick.reset();
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: /exports/march"));
  // A cancel changes neither the File box nor the current folder, and logs nothing besides the
  // dialog itself.
  EXPECT_EQ(view_.file_box, "/exports/march/cal.txt") << "a cancel leaves the File box";
}

// The dialog processes messages: a Convert click that waited in the queue is ignored, as is a
// second Open click.
TEST_F(Form1Core, ClicksWhileTheOpenDialogIsOpenAreIgnored) {
  // While the handler is running, Busy is true, and both clicks are dropped. Only the one dialog
  // call is logged, and Busy is clear again once the handler returns.
  view_.during_dialog = [this] {
    EXPECT_TRUE(core_.Busy());
    core_.Click(ClickHandler::kButton1Click);
    core_.Click(ClickHandler::kBitBtn1Click);
  };
  core_.Click(ClickHandler::kBitBtn1Click);
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: "));
  EXPECT_FALSE(core_.Busy());
}

// The engine's busy and idle states become cursor and caption changes, in that order.
TEST_F(Form1Core, BusyAndIdleAreCursorAndCaption) {
  // Going busy sets the cursor before the caption; going idle sets the caption first and restores
  // the cursor last.
  core_.ShowBusy("Removing embedded CR/LF pairs, please wait.");
  core_.ShowIdle("&Convert");
  EXPECT_THAT(view_.calls,
              ElementsAre("hourglass", "caption: Removing embedded CR/LF pairs, please wait.",
                          "caption: &Convert", "arrow"));
}

// A run that raises ends in the standard error box, with its full stop; the window goes on.
TEST_F(Form1Core, WhatAHandlerRaisesEndsInTheStandardErrorBox) {
  // The thrown text "Invalid class string" has no full stop; the box shows it with one added. Busy
  // is still cleared, so the window accepts later clicks.
  view_.during_dialog = [] { throw std::runtime_error("Invalid class string"); };
  core_.BitBtn1Click();
  EXPECT_THAT(view_.calls, ElementsAre("open dialog in: ", "error box: Invalid class string."));
  EXPECT_FALSE(core_.Busy());
}

TEST_F(Form1Core, AnEmptyFileBoxIsReportedByTheRun) {
  // With an empty File box the only call is the error message: no hourglass or caption change
  // comes before it.
  core_.Button1Click();
  EXPECT_THAT(view_.calls, ElementsAre(std::string("Error: ") + testing_texts::kUnableToOpenFile));
}

TEST(Form1Texts, TheMemoHoldsTheTenLinesAndTheCaptionsTheirKeys) {
  // The ten lines are joined with the given separator, so the text holds nine breaks. The loop
  // steps two characters past each match so that it never counts the same "\r\n" twice.
  const std::string memo = app::core::Memo1Text("\r\n");
  EXPECT_EQ(memo.substr(0, memo.find("\r\n")), app::core::kMemo1Lines[0]);
  EXPECT_NE(memo.find("\r\n   (use default settings and field mappings)\r\n"), std::string::npos);
  std::size_t breaks = 0;
  for (std::size_t at = memo.find("\r\n"); at != std::string::npos; at = memo.find("\r\n", at + 2))
    ++breaks;
  EXPECT_EQ(breaks, 9u);
  // AccessKey gives the letter after "&" in lower case, and 0 when the caption has none.
  EXPECT_EQ(app::core::AccessKey("&Open"), 'o');
  EXPECT_EQ(app::core::AccessKey("&Convert File"), 'c');
  EXPECT_EQ(app::core::AccessKey("File:"), 0);
}

TEST(Form1Texts, TheCreationOrderIsTheTabOrder) {
  std::vector<std::string> focusable;
  // Only rows with a tab_order of 0 or more take focus. Walking them in creation order must give
  // the same sequence that form1_layout_test checks with the Tab key.
  for (std::size_t row : app::core::CreationOrder()) {
    if (app::core::kForm1Controls[row].tab_order >= 0)
      focusable.push_back(app::core::kForm1Controls[row].name);
  }
  EXPECT_THAT(focusable, ElementsAre("Edit1", "Button1", "BitBtn1", "Memo1", "Edit2"));
}

}  // namespace

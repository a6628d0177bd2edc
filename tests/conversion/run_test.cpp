/*
 * Runs the conversion engine through the EngineTest fixture against a recording server that logs
 * each object it creates, calls and releases. Most tests fill the UI's file and proxy boxes, call
 * Convert or ConvertExport, then check the UI's event list and the server's log. A run creates
 * Session, logs in and reads RootAccount. It then takes a calendar from a proxy account or from
 * the root account, and falls back to the root calendar when proxying fails. Tests that run twice
 * or reset state_ show what ProgramDir, ProxyAcct and InputFile keep between runs and what
 * shutdown releases. The last suite checks ErrorBoxText's full-stop rule on its own.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "platform/paths.h"
#include "tests/conversion/engine_fixture.h"
#include "tests/support/box_texts.h"
#include "tests/support/system.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_conversion::EngineTest;

// The count is printed even when it is zero, and "items" is not made singular.
const char kCompletedNone[] = "Information: Conversion completed. 0 items converted.";
// One record of seven quoted fields ending in CR LF; a run over it posts exactly one item.
const char kOneNote[] = "\"N\",\"1/2/05\",\"\",\"\",\"Note\",\"me\",\"\"\r\n";

class Run : public EngineTest {};

TEST_F(Run, AMissingOrUnnamedExportIsNotOpened) {
  // All three names end the same way: a path that does not exist, an empty string and an empty
  // name inside the test folder.
  for (const std::string& name : {folder_.File("missing.txt"), std::string(), folder_.File("")}) {
    // Cleared on each pass so each name is checked against its own error only.
    ui_.events.clear();
    ui_.file_box = name;
    Convert();
    EXPECT_THAT(ui_.events, ElementsAre(std::string("Error: ") + testing_texts::kUnableToOpenFile))
        << "'" << name << "'";
  }
  // The log stays empty after all three runs, so the export is opened before any Session is
  // created.
  EXPECT_TRUE(server_->Log().empty()) << "no automation object is created";
}

TEST_F(Run, AReadOnlyExportConverts) {
  ui_.file_box = folder_.Write("cal.txt", kOneNote);
  ::chmod(ui_.file_box.c_str(), 0444);
  Convert();
  // A read-only export still converts, so the run only reads the export and never writes to it.
  EXPECT_THAT(ui_.Messages(), ElementsAre("Information: Conversion completed. 1 items converted."));
}

TEST_F(Run, OwnCalendarWhenTheProxyBoxIsEmpty) {
  ConvertExport("");
  // The whole log for a run with no proxy: no proxy call is made and the root calendar is used.
  EXPECT_EQ(server_->LogText(),
            "create Session\n"
            "Session.Login()\n"
            "Session.RootAccount -> Root\n"
            "Root.Calendar -> RootCalendar\n");
  // The folding pass shows a busy then idle state, and the conversion does the same around
  // "messages"; the result box comes last.
  EXPECT_THAT(ui_.events, ElementsAre("busy: Removing embedded CR/LF pairs, please wait.",
                                      "idle: &Convert", "busy: Converting to Halvory, please wait.",
                                      "messages", "idle: &Convert", kCompletedNone));
}

TEST_F(Run, AnUnregisteredSessionClassEndsTheRunWithTheStandardErrorBox) {
  // With no server, creating Session fails, and the failure shows in the standard error box
  // instead of the access error.
  server_.reset();
  ConvertExport(kOneNote);
#ifdef _WIN32
  // Nor is it registered with the system: its text for "invalid class string", if it has one.
  std::string text = testing_system::SystemMessage(0x800401F3);
  // The fallback applies when the system has no text for this code.
  if (text.empty()) text = "OLE error 800401F3";
  EXPECT_THAT(ui_.events, ElementsAre("error box: " + text));
#else
  EXPECT_THAT(ui_.events, ElementsAre("error box: Invalid class string"));
#endif
}

TEST_F(Run, AFailedLoginClosesTheWindow) {
  server_->FailOn("Session.Login", "Not signed in");
  ConvertExport(kOneNote);
  // A failed login shows the fixed access error and closes the window instead of opening an error
  // box.
  EXPECT_THAT(ui_.events, ElementsAre("Error: Unable to access Halvory!", "close"));
  // Nothing is called after the failed login.
  EXPECT_EQ(server_->LogText(), "create Session\nSession.Login() FAILS\n");
  EXPECT_EQ(state_->ProgramDir, "") << "set only after the login";
}

TEST_F(Run, AfterTheLoginTheProgramFolderIsKnown) {
  ConvertExport("");
  // ProgramDir is the folder of the running test program, set after the login.
  EXPECT_EQ(state_->ProgramDir, platform::FolderOf(platform::ProgramFilePath()));
  EXPECT_THAT(state_->ProgramDir,
              HasSubstr(std::string("tests") + testing_system::kSeparator + "conversion"));
}

TEST_F(Run, AFailingRootAccountEndsTheRun) {
  server_->FailOn("Session.RootAccount", "No account for you.");
  ConvertExport(kOneNote);
  // The box shows the server's message without its trailing full stop.
  EXPECT_THAT(ui_.events, ElementsAre("error box: No account for you"));
}

TEST_F(Run, ProxyCalendarReceivesTheItems) {
  ui_.proxy_box = "Room 4";
  ConvertExport(kOneNote);
  // The proxy path: Session.proxy with the box text, that account's Calendar, then Messages on
  // that calendar.
  EXPECT_THAT(server_->LogText(), HasSubstr("Session.proxy(\"Room 4\") -> Proxy\n"
                                            "Proxy.Calendar -> ProxyCalendar\n"
                                            "ProxyCalendar.Messages -> Messages1\n"));
  ASSERT_EQ(server_->Items().size(), 1u);
  EXPECT_EQ(server_->Items()[0].calendar, "ProxyCalendar");
}

TEST_F(Run, AProxyBoxOfBlanksIsNotEmpty) {
  // Blanks are passed to Session.proxy unchanged; they are not trimmed to an empty box.
  ui_.proxy_box = "  ";
  ConvertExport("");
  EXPECT_THAT(server_->LogText(), HasSubstr("Session.proxy(\"  \") -> Proxy\n"));
}

// One way for proxying to fail: which member fails, and whether ProxyAcct still holds an object
// after the failing run.
struct ProxyFailure {
  const char* name;
  const char* member;
  bool proxy_account_kept;
  friend void PrintTo(const ProxyFailure& c, std::ostream* os) { *os << c.name; }
};

class FailedProxy : public Run, public testing::WithParamInterface<ProxyFailure> {};

TEST_P(FailedProxy, FallsBackToTheOwnCalendar) {
  // A first run proxies to Room 4, so ProxyAcct holds an account when the failing run begins.
  ui_.proxy_box = "Room 4";
  ConvertExport(kOneNote);
  // Precondition: the first run left a proxy account in ProxyAcct.
  ASSERT_TRUE(state_->ProxyAcct.IsObject());
  ui_.events.clear();
  // The failure is set only after the first run, so only the second run meets it.
  server_->FailOn(GetParam().member, "Access denied");
  ConvertExport(kOneNote);
  EXPECT_THAT(ui_.Messages(),
              ElementsAre("Error: Unable to proxy to Room 4, using root account instead.",
                          "Information: Conversion completed. 1 items converted."));
  ASSERT_EQ(server_->Items().size(), 2u);
  EXPECT_EQ(server_->Items()[1].calendar, "RootCalendar");
  // A failing Session.proxy empties ProxyAcct, while a failing Proxy.Calendar keeps the account
  // that the call returned.
  EXPECT_EQ(state_->ProxyAcct.IsObject(), GetParam().proxy_account_kept)
      << "a failed proxy call leaves ProxyAcct empty";
}

INSTANTIATE_TEST_SUITE_P(Proxy, FailedProxy,
                         testing::Values(ProxyFailure{"ProxyCall", "Session.proxy", false},
                                         ProxyFailure{"ProxyCalendar", "Proxy.Calendar", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both the proxy and its fallback fail, so the run shows the proxy warning and then ends in the
// error box with no completion message.
TEST_F(Run, AFailingFallbackCalendarEndsTheRun) {
  server_->FailOn("Session.proxy", "Access denied");
  server_->FailOn("Root.Calendar", "Calendar is gone");
  ui_.proxy_box = "Room 4";
  ConvertExport(kOneNote);
  EXPECT_THAT(ui_.events,
              ElementsAre("Error: Unable to proxy to Room 4, using root account instead.",
                          "error box: Calendar is gone"));
}

// A result variable gives up what it held before the call that refills it.
TEST_F(Run, ASecondRunWithoutProxyUsesTheOwnCalendarAndReleasesWhatItReplaces) {
  ui_.proxy_box = "Room 4";
  ConvertExport(kOneNote);
  // The log is cleared so that only the second run's calls are checked.
  server_->ClearLog();
  ui_.proxy_box.clear();
  ConvertExport(kOneNote);
  // Each release comes just before the call that refills the same variable: the old Session before
  // Login, Root before RootAccount, and the previous ProxyCalendar before Root.Calendar.
  EXPECT_THAT(server_->LogText(), HasSubstr("create Session\n"
                                            "release Session\n"
                                            "Session.Login()\n"
                                            "release Root\n"
                                            "Session.RootAccount -> Root\n"
                                            "release ProxyCalendar\n"
                                            "Root.Calendar -> RootCalendar\n"));
  ASSERT_EQ(server_->Items().size(), 2u);
  EXPECT_EQ(server_->Items()[1].calendar, "RootCalendar");
  EXPECT_TRUE(state_->ProxyAcct.IsObject()) << "kept, but not used";
}

TEST_F(Run, ShutDownReleasesInOrder) {
  ui_.proxy_box = "Room 4";
  ConvertExport(kOneNote);
  server_->ClearLog();
  // Destroying the state releases the calendar, then the proxy, then the root, then the session,
  // and leaves no live object.
  state_.reset();
  EXPECT_EQ(server_->LogText(),
            "release ProxyCalendar\nrelease Proxy\nrelease Root\nrelease Session\n");
  EXPECT_EQ(server_->LiveObjects(), 0);
}

TEST_F(Run, AnExportLeftOpenByAnEarlierRunIsReopened) {
  server_->FailOn("Session.RootAccount", "No account");
  ConvertExport(kOneNote);
  // RootAccount fails after the export was opened, so the file is still open when the next run
  // starts.
  EXPECT_TRUE(state_->InputFile.IsOpen()) << "the run ended before the folding pass";
  server_.reset();
  // A fresh server lets the second run get past the access steps.
  server_ = std::make_unique<testing_fake::RecordingServer>();
  ui_.events.clear();
  Convert();
  // One item is converted, so the file left open by the first run is read again in full.
  EXPECT_THAT(ui_.Messages(), ElementsAre("Information: Conversion completed. 1 items converted."));
}

struct FullStopCase {
  const char* name;
  std::string message;
  std::string shown;
};

class ErrorBoxText : public testing::TestWithParam<FullStopCase> {};

// A full stop is added when the last character sorts after '.': "/" becomes "/." and "-" stays as
// it is. A byte above 0x7F also gets one, and an empty text stays empty.
TEST_P(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  EXPECT_EQ(conversion::ErrorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Rule, ErrorBoxText,
                         testing::Values(FullStopCase{"letter", "abc", "abc."},
                                         FullStopCase{"full_stop", "abc.", "abc."},
                                         FullStopCase{"exclamation_mark", "abc!", "abc!"},
                                         FullStopCase{"closing_parenthesis", "x)", "x)"},
                                         FullStopCase{"empty", "", ""},
                                         FullStopCase{"capital", "Z", "Z."},
                                         FullStopCase{"digit", "0", "0."},
                                         FullStopCase{"slash_just_after_the_full_stop", "/", "/."},
                                         FullStopCase{"hyphen_just_before_it", "-", "-"},
                                         FullStopCase{"blank", "abc ", "abc "},
                                         FullStopCase{"byte_above_0x7F", "caf\xE9", "caf\xE9."}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

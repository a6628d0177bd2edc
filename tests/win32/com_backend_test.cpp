// The automation layer's COM backend against a real COM server: the recording server, registered
// under the session's class identifier, in this process.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "groupware/automation.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using groupware::Arg;
using groupware::Variant;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TextOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const groupware::AutomationError& error) {
    return error.what();
  }
  return "<no error>";
}

// The server reads its settings once, with the first session it makes in the process: one
// server for all cases here, whose members fail as set up below.
class ComBackend : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ = fs::temp_directory_path() / ("mhc-com-" + std::to_string(GetCurrentProcessId()) + ".log");
    fs::remove(log_);
    _putenv_s("MHC_RECORDING_LOG", log_.string().c_str());
    _putenv_s("MHC_RECORDING_FAIL",
              "Session.proxy=Access denied. \r\n;Root.Calendar=");
  }
  static void TearDownTestSuite() { fs::remove(log_); }
  void SetUp() override { ASSERT_TRUE(groupware::Initialize()); }
  void TearDown() override { groupware::Uninitialize(); }

  static fs::path log_;
};
fs::path ComBackend::log_;

TEST_F(ComBackend, CallsReachTheServerAndReferencesAreGivenBack) {
  {
    Variant session = groupware::CreateObject("TarvikGroupWareSession");
    ASSERT_TRUE(session.IsObject());
    groupware::CallMethod(session, "Login", {}, nullptr);
    Variant root;
    groupware::GetValue(session, "RootAccount", &root);
    EXPECT_TRUE(root.IsObject());
  }
  const std::string log = ReadFile(log_);
  EXPECT_NE(log.find("create Session\nSession.Login()\nSession.RootAccount -> Root\n"
                     "release Root\nrelease Session\n"),
            std::string::npos)
      << log;
}

TEST_F(ComBackend, FailuresCarryTheComponentsTextOrTheSystems) {
  Variant session = groupware::CreateObject("TarvikGroupWareSession");
  Variant account;
  // The description, its trailing blanks, controls and full stop cut.
  EXPECT_EQ(TextOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text("Room 4")}, &account); }),
            "Access denied");
  EXPECT_TRUE(account.IsEmpty()) << "a failed call leaves its result empty";

  // No description: the system's text for the component's code (E_FAIL), if it has one.
  Variant root;
  groupware::GetValue(session, "RootAccount", &root);
  Variant calendar;
  std::string system_text = testing_system::SystemMessage(0x80004005);
  if (system_text.empty()) system_text = "OLE error 80004005";
  EXPECT_EQ(TextOf([&] { groupware::GetValue(root, "Calendar", &calendar); }), system_text);

  // A name the object does not have.
  EXPECT_EQ(TextOf([&] { groupware::GetValue(session, "Bogus", &calendar); }),
            "Method 'Bogus' not supported by automation object");
}

// 8-bit text in the system code page (Windows-1252: e acute) arrives as the same character.
TEST_F(ComBackend, TextsCrossAsTheSystemCodePageHasThem) {
  Variant session = groupware::CreateObject("TarvikGroupWareSession");
  Variant account;
  (void)TextOf([&] { groupware::CallMethod(session, "proxy", {Arg::Text("B\xE9r\xE9nice")}, &account); });
  EXPECT_NE(ReadFile(log_).find("Session.proxy(\"B\xE9r\xE9nice\") -> Proxy FAILS"),
            std::string::npos)
      << ReadFile(log_);
}

// On a thread whose apartment is already multi-threaded the library cannot start as the program
// wants it: the start fails, and no stop follows, so the thread's own start stays in force.
TEST(ComLibrary, AFailedStartIsNotStopped) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_FALSE(groupware::Initialize());
    groupware::Uninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "still started";
    CoUninitialize();
    CoUninitialize();
  }).join();
}

}  // namespace

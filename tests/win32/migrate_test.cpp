// The console program morvane-migrate.exe on one export, against the recording COM server: its
// call log is the one the native window's Convert click gives for the same export
// (window_test.cpp holds the window to the same log).
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;

std::string Fixture(const std::string& name) { return ReadFile(fs::path(MHC_FIXTURES) / name); }

using testing_system::ProgramFolder;

class MigrateExe : public testing::Test {
 protected:
  void SetUp() override {
    testing_files::WriteFile(export_, Fixture("mixed.txt"));
    SetEnvironmentVariableA("MHC_RECORDING_LOG", (folder_ / "calls.log").string().c_str());
    SetEnvironmentVariableA("MHC_RECORDING_FAIL", nullptr);
    SetEnvironmentVariableA("LOCALAPPDATA", (folder_ / "local").string().c_str());
  }
  // Runs the program with these arguments; its exit code, its standard output in *out.
  DWORD Run(const std::string& arguments, std::string* out) {
    const fs::path out_path = folder_ / "out.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_file = CreateFileA(out_path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_file;
    startup.hStdError = out_file;
    std::string command = "\"" +
                          (ProgramFolder() / MHC_MIGRATE_FROM_TESTS).lexically_normal().string() +
                          "\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
      CloseHandle(out_file);
      return 99;
    }
    CloseHandle(process.hThread);
    DWORD code = 99;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &code);
    } else {
      TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hProcess);
    CloseHandle(out_file);
    *out = ReadFile(out_path);
    return code;
  }

  testing_files::TempFolder temp_;
  const fs::path folder_{temp_.path()};
  const fs::path export_{folder_ / "cal.txt"};
};

TEST_F(MigrateExe, ThePlainRunMakesTheWindowsCallsAndARunAgainSkipsWhatItPosted) {
  std::string out;
  EXPECT_EQ(Run("\"" + export_.string() + "\"", &out), 0u) << out;
  EXPECT_EQ(out, "Conversion completed. 5 items converted.\r\n");
  const std::string window_calls =
      Fixture("mixed.calls") + "release RootCalendar\nrelease Root\nrelease Session\n";
  EXPECT_EQ(ReadFile(folder_ / "calls.log"), window_calls);

  // The journal, in the local application data, says all five are kept.
  fs::remove(folder_ / "calls.log");
  const std::string report = (folder_ / "report.jsonl").string();
  EXPECT_EQ(Run("--report \"" + report + "\" \"" + export_.string() + "\"", &out), 0u) << out;
  EXPECT_EQ(out, "Conversion completed. 0 items converted.\r\n");
  EXPECT_EQ(ReadFile(folder_ / "calls.log").find("Add("), std::string::npos);
  EXPECT_TRUE(fs::exists(folder_ / "local" / "morvane-migrate"));
  EXPECT_NE(ReadFile(report).find("\"outcome\":\"skipped-done\""), std::string::npos);
}

// The journal knows the server and the records, not the export's name: the same file by another
// case or with forward slashes and a lower-case drive is the same export, and posts nothing more.
TEST_F(MigrateExe, TheSameExportByThreeSpellingsPostsOnce) {
  std::string upper = export_.string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string slashes = export_.generic_string();
  slashes[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(slashes[0])));
  const std::string window_calls =
      Fixture("mixed.calls") + "release RootCalendar\nrelease Root\nrelease Session\n";
  bool first = true;
  for (const std::string& spelling : {export_.string(), upper, slashes}) {
    SCOPED_TRACE(spelling);
    fs::remove(folder_ / "calls.log");
    std::string out;
    EXPECT_EQ(Run("\"" + spelling + "\"", &out), 0u) << out;
    const std::string calls = ReadFile(folder_ / "calls.log");
    if (first) {
      EXPECT_EQ(out, "Conversion completed. 5 items converted.\r\n");
      EXPECT_EQ(calls, window_calls);
    } else {
      EXPECT_EQ(out, "Conversion completed. 0 items converted.\r\n");
      EXPECT_EQ(calls.find("Add("), std::string::npos) << calls;
    }
    first = false;
  }
}

// The dry run knows the server by its registration, as the real run's session names it, so it
// finds the real run's journal; it starts no server, so the server hears of no call.
TEST_F(MigrateExe, ADryRunFindsTheRealRunsJournalWithoutACallToTheServer) {
  std::string out;
  ASSERT_EQ(Run("\"" + export_.string() + "\"", &out), 0u) << out;
  fs::remove(folder_ / "calls.log");
  const std::string report = (folder_ / "report.jsonl").string();
  EXPECT_EQ(Run("--dry-run --report \"" + report + "\" \"" + export_.string() + "\"", &out), 0u)
      << out;
  EXPECT_EQ(out, "Dry run completed. 0 items would be converted.\r\n");
  EXPECT_FALSE(fs::exists(folder_ / "calls.log")) << ReadFile(folder_ / "calls.log");
  const std::string lines = ReadFile(report);
  EXPECT_NE(lines.find("\"outcome\":\"skipped-done\""), std::string::npos) << lines;
  EXPECT_EQ(lines.find("would-post"), std::string::npos) << lines;
}

TEST_F(MigrateExe, AReportThatIsTheExportUnderAnotherSpellingIsRefusedAndTheExportKept) {
  std::string out;
  const std::string other = (folder_ / "CAL.TXT").string();
  EXPECT_EQ(Run("-q --report \"" + other + "\" \"" + export_.string() + "\"", &out), 2u) << out;
  EXPECT_EQ(out, "morvane-migrate: The report cannot be the export " + export_.string() +
                     ": name another file\r\n");
  EXPECT_EQ(ReadFile(export_), Fixture("mixed.txt"));
}

// Windows users stop a console program with Ctrl+C or Ctrl+Break; it has no signals to name.
TEST_F(MigrateExe, HelpNamesWhatStopsARunInWindowsOwnWords) {
  std::string out;
  EXPECT_EQ(Run("--help", &out), 0u) << out;
  // The help's lines are wrapped: its words are read as one text.
  std::string words;
  for (const char c : out) {
    if (c != '\r') words += c == '\n' ? ' ' : c;
  }
  EXPECT_NE(words.find("130 when Ctrl+C and 149 when Ctrl+Break stopped it."), std::string::npos)
      << out;
  for (const char* posix : {"SIGHUP", "SIGINT", "SIGTERM", "signal"}) {
    EXPECT_EQ(out.find(posix), std::string::npos) << posix;
  }
  EXPECT_NE(out.find((folder_ / "local" / "morvane-migrate").string()), std::string::npos) << out;
}

}  // namespace

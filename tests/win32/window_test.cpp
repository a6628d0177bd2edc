// The Windows program end to end: morvane-converter.exe is started, its File box filled and its
// Convert button clicked through window messages, the box it shows read back, and the recording
// COM server's log compared with the calls expected for the export.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/form1_controls.h"
#include "app/win32/form1_ids.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Fixture(const std::string& name) {
  return ReadFile(fs::path(MHC_FIXTURES) / name);
}

fs::path ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

std::string WindowText(HWND window) {
  char text[4096];
  const int length = GetWindowTextA(window, text, sizeof text);
  return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string ClassOf(HWND window) {
  char name[256];
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// A message box as a user sees it.
struct Box {
  HWND window = nullptr;
  std::string title;
  std::string text;
};

// One run of the converter, as a user drives it.
class Converter {
 public:
  Converter(const fs::path& log, const std::string& failures) {
    SetEnvironmentVariableA("MHC_RECORDING_LOG", log.string().c_str());
    SetEnvironmentVariableA("MHC_RECORDING_FAIL", failures.empty() ? nullptr : failures.c_str());
    std::string command =
        "\"" + (ProgramFolder() / MHC_CONVERTER_FROM_TESTS).lexically_normal().string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_)) {
      ADD_FAILURE() << "cannot start " << command << ": " << GetLastError();
      return;
    }
    CloseHandle(process_.hThread);
    WaitForInputIdle(process_.hProcess, 20000);
    form_ = WaitFor([this] { return FindOwn(app::win32::kForm1ClassName); });
  }
  ~Converter() {
    if (!process_.hProcess) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, 10000);
    }
    CloseHandle(process_.hProcess);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] HWND Form() const { return form_; }
  [[nodiscard]] HWND Control(const char* name) const {
    return GetDlgItem(form_, app::win32::ControlId(name));
  }

  void Type(const char* control, const std::string& text) const {
    SendMessageA(Control(control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Posted, as a click is: the run goes on in the converter while the test watches.
  void Click(const char* control) const { PostMessageA(Control(control), BM_CLICK, 0, 0); }

  // The next message box the converter shows.
  [[nodiscard]] std::optional<Box> NextBox() const {
    HWND window = WaitFor([this] { return FindOwn("#32770"); });
    if (!window) return std::nullopt;
    Box box{window, WindowText(window), ""};
    // The text is the static control that is not the icon.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
      if (_stricmp(ClassOf(child).c_str(), "Static") == 0 && (style & SS_TYPEMASK) != SS_ICON &&
          !WindowText(child).empty()) {
        box.text = WindowText(child);
      }
    }
    return box;
  }
  // Presses the box's OK button and waits until it is gone.
  static void PressOk(const Box& box) {
    PostMessageA(GetDlgItem(box.window, IDOK), BM_CLICK, 0, 0);
    for (int i = 0; i < 200 && IsWindow(box.window); ++i) std::this_thread::sleep_for(50ms);
  }

  void Close() const { PostMessageA(form_, WM_CLOSE, 0, 0); }
  // The exit code once the process has ended, or nothing if it is still running after a while.
  [[nodiscard]] std::optional<DWORD> WaitForExit() const {
    if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  template <class Find>
  static HWND WaitFor(Find find) {
    for (int i = 0; i < 400; ++i) {
      if (HWND found = find()) return found;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  // A visible top-level window of the converter's process with that window class.
  HWND FindOwn(const char* window_class) const {
    struct Search {
      DWORD process;
      const char* window_class;
      HWND found;
    } search{process_.dwProcessId, window_class, nullptr};
    EnumWindows(
        [](HWND window, LPARAM lparam) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(lparam);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == s.process && IsWindowVisible(window) && ClassOf(window) == s.window_class) {
            s.found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
};

class Window : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("mhc-window-" + std::to_string(GetCurrentProcessId()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    export_ = folder_ / "cal.txt";
    std::ofstream(export_, std::ios::binary) << Fixture("mixed.txt");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  [[nodiscard]] std::string Log() const { return ReadFile(folder_ / "calls.log"); }
  [[nodiscard]] fs::path LogPath() const { return folder_ / "calls.log"; }

  fs::path folder_;
  fs::path export_;
};

// Runs before the recording server is registered: the class identifier is unknown.
TEST_F(Window, AnUnregisteredClassEndsInTheStandardErrorBox) {
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  converter.Type("Edit1", export_.string());
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  std::string text = testing_system::SystemMessage(0x800401F3);  // "Invalid class string"
  if (text.empty()) text = "OLE error 800401F3";
  EXPECT_EQ(box->title, "Morvane Converter");
  EXPECT_EQ(box->text, text + ".");
  Converter::PressOk(*box);
  EXPECT_TRUE(IsWindow(converter.Form())) << "the program keeps running";
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
  EXPECT_FALSE(fs::exists(LogPath())) << "no server was reached";
}

TEST_F(Window, TheFixtureExportGivesTheExpectedCalls) {
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  EXPECT_EQ(WindowText(converter.Form()), app::kForm1.caption);
  EXPECT_EQ(WindowText(converter.Control("Button1")), "&Convert File");
  converter.Type("Edit1", export_.string());
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Information");
  EXPECT_EQ(box->text, "Conversion completed. 5 items converted.");
  EXPECT_EQ(Log(), Fixture("mixed.calls"));
  EXPECT_EQ(WindowText(converter.Control("Button1")), "&Convert");
  Converter::PressOk(*box);
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
  // At shut-down the program-wide references go, in their order.
  EXPECT_EQ(Log(), Fixture("mixed.calls") + "release RootCalendar\nrelease Root\nrelease Session\n");
  // The intermediate file stays next to the export, the note's line breaks folded.
  std::string folded = Fixture("mixed.txt");
  const std::string note = "Trip\r\nBring passport\r\nCall the hotel";
  ASSERT_NE(folded.find(note), std::string::npos);
  folded.replace(folded.find(note), note.size(), "Trip\xFE" "Bring passport\xFE" "Call the hotel");
  EXPECT_EQ(ReadFile(folder_ / "hvcnvt.cvt"), folded);
}

TEST_F(Window, AFailingLoginShowsItsMessageAndClosesTheWindow) {
  Converter converter(LogPath(), "Session.Login=Not signed in");
  ASSERT_NE(converter.Form(), nullptr);
  converter.Type("Edit1", export_.string());
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->text, "Unable to access Halvory!");
  Converter::PressOk(*box);
  EXPECT_EQ(converter.WaitForExit(), 0u) << "the window closes after the box";
  EXPECT_EQ(Log(), "create Session\nSession.Login() FAILS\nrelease Session\n");
}

TEST_F(Window, AFailingProxyFallsBackToTheOwnCalendar) {
  Converter converter(LogPath(), "Session.proxy=Access denied");
  ASSERT_NE(converter.Form(), nullptr);
  converter.Type("Edit1", export_.string());
  converter.Type("Edit2", "Room 4");
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->text, "Unable to proxy to Room 4, using root account instead.");
  Converter::PressOk(*box);
  box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Information");
  EXPECT_EQ(box->text, "Conversion completed. 5 items converted.");
  EXPECT_EQ(Log().substr(0, 200).find("create Session\n"
                                      "Session.Login()\n"
                                      "Session.RootAccount -> Root\n"
                                      "Session.proxy(\"Room 4\") -> Proxy FAILS\n"
                                      "Root.Calendar -> RootCalendar\n"
                                      "RootCalendar.Messages -> Messages1\n"),
            0u)
      << Log();
  Converter::PressOk(*box);
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

TEST_F(Window, AMissingExportIsReported) {
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  converter.Type("Edit1", (folder_ / "missing.txt").string());
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->text, "Unable to open file.");
  Converter::PressOk(*box);
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
  EXPECT_FALSE(fs::exists(LogPath()));
}

}  // namespace

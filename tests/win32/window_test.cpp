// The Windows program end to end: morvane-converter.exe is started and driven as a person drives
// it, by real key presses (SendInput: they pass through the program's own message loop and
// IsDialogMessage), or for the runs by window messages; the box it shows is read back, and the
// recording COM server's log compared with the calls expected for the export.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/form1_controls.h"
#include "app/win32/form1_ids.h"
#include "tests/support/box_texts.h"
#include "tests/support/files.h"
#include "tests/support/form1_interactions.h"
#include "tests/support/system.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::ReadFile;

std::string Fixture(const std::string& name) { return ReadFile(fs::path(MHC_FIXTURES) / name); }

using testing_system::ProgramFolder;

std::string WindowText(HWND window) {
  char text[4096];
  const int length = GetWindowTextA(window, text, sizeof text);
  return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

// An edit control keeps its text itself: it is asked for it, as a screen reader would.
std::string ControlText(HWND control) {
  char text[4096];
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 5000, &length)) {
    return "<no answer>";
  }
  return std::string(text, static_cast<std::size_t>(length));
}

std::string ClassOf(HWND window) {
  char name[256];
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Real key presses, through the system's input queue to the window in the foreground.
void SendKeys(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}
INPUT KeyInput(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}
// key, with the modifier held down around it when there is one.
void PressKey(WORD key, WORD modifier = 0) {
  std::vector<INPUT> inputs;
  if (modifier) inputs.push_back(KeyInput(modifier, false));
  inputs.push_back(KeyInput(key, false));
  inputs.push_back(KeyInput(key, true));
  if (modifier) inputs.push_back(KeyInput(modifier, true));
  SendKeys(inputs);
}
// Text typed character by character, as the keyboard's characters.
void TypeText(const std::string& text) {
  std::vector<INPUT> inputs;
  for (unsigned char c : text) {
    for (bool up : {false, true}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(input);
    }
  }
  SendKeys(inputs);
}

template <class Condition>
bool WaitUntil(Condition condition, int milliseconds = 5000) {
  for (int waited = 0; waited < milliseconds && !condition(); waited += 10) {
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A message box as a user sees it.
struct Box {
  HWND window = nullptr;
  std::string title;
  std::string text;
  int buttons = 0;
  bool icon = false;
};

// One run of the converter, as a user drives it.
class Converter {
 public:
  Converter(const fs::path& log, const std::string& failures, const fs::path& folder = {}) {
    SetEnvironmentVariableA("MHC_RECORDING_LOG", log.string().c_str());
    SetEnvironmentVariableA("MHC_RECORDING_FAIL", failures.empty() ? nullptr : failures.c_str());
    std::string command =
        "\"" + (ProgramFolder() / MHC_CONVERTER_FROM_TESTS).lexically_normal().string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    const std::string current = folder.string();
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        current.empty() ? nullptr : current.c_str(), &startup, &process_)) {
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

  // The control of the converter's window that has the keyboard focus, by its table name.
  [[nodiscard]] std::string Focused() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(form_, nullptr), &info)) return "<none>";
    for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
      if (info.hwndFocus && info.hwndFocus == Control(entry.name)) return entry.name;
    }
    return info.hwndFocus == form_ ? "Form1" : "<other>";
  }
  // Brings the window to the front, where key presses go, and waits until it is there.
  [[nodiscard]] bool ToFront() const {
    SetForegroundWindow(form_);
    return WaitUntil([this] { return GetForegroundWindow() == form_; });
  }
  // Tab until the focus is in control; false if it never gets there.
  [[nodiscard]] bool TabTo(const std::string& control) const {
    for (int i = 0; i < 10 && Focused() != control; ++i) {
      const std::string before = Focused();
      PressKey(VK_TAB);
      WaitUntil([&] { return Focused() != before; }, 2000);
    }
    return Focused() == control;
  }
  [[nodiscard]] bool Running() const {
    return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT && IsWindow(form_);
  }
  // Whether a box or other dialog of the converter is up now.
  [[nodiscard]] bool DialogShown() const { return FindOwn("#32770") != nullptr; }

  void Type(const char* control, const std::string& text) const {
    SendMessageA(Control(control), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Posted, as a click is: the run goes on in the converter while the test watches.
  void Click(const char* control) const { PostMessageA(Control(control), BM_CLICK, 0, 0); }

  // The key that Alt and letter make, as it arrives at the control with the focus.
  void PressAlt(char letter) const {
    PostMessageA(Control("Edit1"), WM_SYSCHAR, static_cast<WPARAM>(letter), 1 << 29);
  }

  // The next message box (or other dialog) the converter shows.
  [[nodiscard]] std::optional<Box> NextBox() const {
    HWND window = WaitFor([this] { return FindOwn("#32770"); });
    if (!window) return std::nullopt;
    Box box{window, WindowText(window), "", 0, false};
    // The box may be found before its text is set: look again for a while.
    for (int attempt = 0; attempt < 100 && box.text.empty(); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(10ms);
      box.buttons = 0;
      for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
        const bool is_static = _stricmp(ClassOf(child).c_str(), "Static") == 0;
        if (is_static && (style & SS_TYPEMASK) == SS_ICON) box.icon = true;
        // The text is the static control that is not the icon.
        if (is_static && (style & SS_TYPEMASK) != SS_ICON && !WindowText(child).empty()) {
          box.text = WindowText(child);
        }
        if (_stricmp(ClassOf(child).c_str(), "Button") == 0 && IsWindowVisible(child)) {
          ++box.buttons;
        }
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
    // Positions as the converter sees them, which scales by itself.
    SetProcessDPIAware();
    testing_files::WriteFile(export_, Fixture("mixed.txt"));
  }

  [[nodiscard]] std::string Log() const { return ReadFile(folder_ / "calls.log"); }
  [[nodiscard]] fs::path LogPath() const { return folder_ / "calls.log"; }

  testing_files::TempFolder temp_;
  const fs::path folder_{temp_.path()};
  const fs::path export_{folder_ / "cal.txt"};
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
  EXPECT_EQ(WindowText(converter.Form()), app::core::kForm1.caption);
  EXPECT_EQ(WindowText(converter.Control("Button1")), "&Convert File");
  converter.Type("Edit1", export_.string());
  converter.Click("Button1");
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Information");
  EXPECT_EQ(box->text, "Conversion completed. 5 items converted.");
  EXPECT_TRUE(box->icon);
  EXPECT_EQ(box->buttons, 1);
  EXPECT_EQ(Log(), Fixture("mixed.calls"));
  EXPECT_EQ(WindowText(converter.Control("Button1")), "&Convert");
  Converter::PressOk(*box);
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
  // At shut-down the program-wide references go, in their order.
  EXPECT_EQ(Log(),
            Fixture("mixed.calls") + "release RootCalendar\nrelease Root\nrelease Session\n");
  // The intermediate file stays next to the export, the note's line breaks folded.
  std::string folded = Fixture("mixed.txt");
  const std::string note = "Trip\r\nBring passport\r\nCall the hotel";
  ASSERT_NE(folded.find(note), std::string::npos);
  folded.replace(folded.find(note), note.size(),
                 "Trip\xFE"
                 "Bring passport\xFE"
                 "Call the hotel");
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
  EXPECT_EQ(box->text, testing_texts::kUnableToOpenFile);
  EXPECT_TRUE(box->icon);
  EXPECT_EQ(box->buttons, 1) << "one OK button";
  EXPECT_NE(GetDlgItem(box->window, IDOK), nullptr);
  RECT frame;
  GetWindowRect(box->window, &frame);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1)
      << "centred on the screen";
  EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  Converter::PressOk(*box);
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
  EXPECT_FALSE(fs::exists(LogPath()));
}

int Scaled(int pixels_at_96_dpi) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return MulDiv(pixels_at_96_dpi, dpi, 96);
}

TEST_F(Window, IsLaidOutFromTheControlTable) {
  // Run again at another resolution, which the environment names.
  if (const char* dpi = std::getenv("MHC_EXPECT_DPI")) {
    ASSERT_EQ(Scaled(96), std::atoi(dpi));
  }
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  RECT client;
  GetClientRect(converter.Form(), &client);
  EXPECT_EQ(client.right, Scaled(app::core::kForm1.client_width));
  EXPECT_EQ(client.bottom, Scaled(app::core::kForm1.client_height));
  RECT frame;
  GetWindowRect(converter.Form(), &frame);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  // The task-bar button is the application's window's, named by the application title.
  HWND application = GetWindow(converter.Form(), GW_OWNER);
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(WindowText(application), "Morvane Converter");
  EXPECT_TRUE(IsWindowVisible(application));
  EXPECT_EQ(GetWindow(application, GW_OWNER), nullptr);
  EXPECT_FALSE(GetWindowLongPtrA(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  const LONG_PTR style = GetWindowLongPtrA(converter.Form(), GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);

  for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
    if (entry.kind == app::core::ControlClass::kOpenDialog) continue;
    SCOPED_TRACE(entry.name);
    HWND control = converter.Control(entry.name);
    ASSERT_NE(control, nullptr);
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, converter.Form(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, Scaled(entry.left));
    EXPECT_EQ(place.top, Scaled(entry.top));
    // A label is sized to its text, and the memo to its lines (tests/win32/form1_test.cpp).
    if (entry.kind != app::core::ControlClass::kLabel) {
      EXPECT_EQ(place.right - place.left, Scaled(entry.width));
    }
    if (entry.kind == app::core::ControlClass::kMemo) {
      EXPECT_GE(place.bottom - place.top, Scaled(entry.height));
    } else if (entry.kind != app::core::ControlClass::kLabel) {
      EXPECT_EQ(place.bottom - place.top, Scaled(entry.height));
    }
    if (entry.kind != app::core::ControlClass::kMemo) {
      EXPECT_EQ(ControlText(control), entry.caption);
    }
  }
  const std::string memo = ControlText(converter.Control("Memo1"));
  EXPECT_EQ(memo.substr(0, memo.find("\r\n")), app::core::kMemo1Lines[0]);
  EXPECT_NE(memo.find("\r\n   (use default settings and field mappings)\r\n"), std::string::npos);

  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

// Minimised, the program is its task-bar button: the application's window is minimised and
// the main window hidden with it; restored, both come back.
TEST_F(Window, MinimisingGoesToTheApplicationsButton) {
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  HWND application = GetWindow(converter.Form(), GW_OWNER);
  ASSERT_NE(application, nullptr);
  auto wait_until = [](auto condition) {
    for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  };
  PostMessageA(converter.Form(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(wait_until([&] { return IsIconic(application) != FALSE; }));
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(converter.Form()); }));
  PostMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(converter.Form()) != FALSE; }));
  EXPECT_FALSE(IsIconic(application));
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

// The shared table of key presses (tests/support/form1_interactions.h), as real input: Tab and
// Shift+Tab walk the whole order from every control and back; Escape and Enter in every control
// leave the window open, the focus where it was, no box shown and the texts as they were.
TEST_F(Window, KeysInEveryControl) {
  namespace table = testing_form1;
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  ASSERT_TRUE(converter.ToFront());
  ASSERT_TRUE(WaitUntil([&] { return converter.Focused() == "Edit1"; }));
  for (const table::KeyRow& row : table::KeyRows()) {
    SCOPED_TRACE(row.Name());
    ASSERT_TRUE(converter.TabTo(row.control)) << "at " << converter.Focused();
    const std::string file = ControlText(converter.Control("Edit1"));
    const std::string proxy = ControlText(converter.Control("Edit2"));
    const std::string memo = ControlText(converter.Control("Memo1"));
    const WORD key = row.key == table::Key::kEscape  ? VK_ESCAPE
                     : row.key == table::Key::kEnter ? VK_RETURN
                                                     : VK_TAB;
    const WORD modifier = row.key == table::Key::kShiftTab ? VK_SHIFT : 0;
    if (row.walk.empty()) {
      PressKey(key, modifier);
      // Input is handled in order: once a Tab after it has moved the focus, the key is done.
      const std::string here = converter.Focused();
      PressKey(VK_TAB);
      EXPECT_TRUE(WaitUntil([&] { return converter.Focused() != here || !converter.Running(); }));
      ASSERT_TRUE(converter.Running()) << "the window stays open";
      EXPECT_EQ(here, row.control) << "the focus stays";
    }
    for (const std::string& next : row.walk) {
      const std::string before = converter.Focused();
      PressKey(key, modifier);
      EXPECT_TRUE(WaitUntil([&] { return converter.Focused() != before; }, 2000));
      EXPECT_EQ(converter.Focused(), next) << "after " << before;
    }
    ASSERT_TRUE(converter.Running());
    EXPECT_FALSE(converter.DialogShown());
    EXPECT_EQ(ControlText(converter.Control("Edit1")), file);
    EXPECT_EQ(ControlText(converter.Control("Edit2")), proxy);
    const std::string memo_after = ControlText(converter.Control("Memo1"));
    if (row.adds_memo_line) {
      EXPECT_EQ(memo_after.size(), memo.size() + 2) << "one line break more";
    } else {
      EXPECT_EQ(memo_after, memo);
    }
  }
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

TEST_F(Window, TypingIntoEachBox) {
  Converter converter(LogPath(), "");
  ASSERT_NE(converter.Form(), nullptr);
  ASSERT_TRUE(converter.ToFront());
  for (const testing_form1::TypingRow& row : testing_form1::TypingRows()) {
    SCOPED_TRACE(row.control);
    ASSERT_TRUE(converter.TabTo(row.control));
    TypeText(row.typed);
    HWND box = converter.Control(row.control.c_str());
    if (row.control == "Memo1") {
      EXPECT_TRUE(WaitUntil([&] { return ControlText(box).rfind(row.typed + "1) ", 0) == 0; }))
          << ControlText(box).substr(0, 40);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return ControlText(box) == row.typed; })) << ControlText(box);
    }
  }
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

// Alt+C with a path typed into the File box: the run reports the missing file, and Enter
// closes the box; the window stays.
TEST_F(Window, AltCWithATypedPath) {
  Converter converter(LogPath(), "", folder_);
  ASSERT_NE(converter.Form(), nullptr);
  ASSERT_TRUE(converter.ToFront());
  ASSERT_TRUE(WaitUntil([&] { return converter.Focused() == "Edit1"; }));
  TypeText(testing_form1::kMissingExport);
  ASSERT_TRUE(WaitUntil(
      [&] { return ControlText(converter.Control("Edit1")) == testing_form1::kMissingExport; }));
  PressKey('C', VK_MENU);
  std::optional<Box> box = converter.NextBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Error");
  EXPECT_EQ(box->text, testing_texts::kUnableToOpenFile);
  PressKey(VK_RETURN);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box->window); }));
  EXPECT_TRUE(converter.Running());
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

// Alt+O, then Escape in the dialog: the File box keeps what was typed.
TEST_F(Window, AltOThenCancel) {
  Converter converter(LogPath(), "", folder_);
  ASSERT_NE(converter.Form(), nullptr);
  ASSERT_TRUE(converter.ToFront());
  ASSERT_TRUE(WaitUntil([&] { return converter.Focused() == "Edit1"; }));
  TypeText("typed.txt");
  ASSERT_TRUE(WaitUntil([&] { return ControlText(converter.Control("Edit1")) == "typed.txt"; }));
  PressKey('O', VK_MENU);
  std::optional<Box> dialog = converter.NextBox();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Open");
  ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog->window; }));
  PressKey(VK_ESCAPE);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog->window); }));
  EXPECT_EQ(ControlText(converter.Control("Edit1")), "typed.txt");
  EXPECT_TRUE(converter.Running());
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

// Alt+O opens the standard Open dialog in the current folder (no conversion has set the
// program's folder yet): started in an empty folder, where the system's own choice for a dialog
// without a start folder would be another (it passes over a folder with no files in it); a name
// is taken whether or not such a file exists, and the current folder then follows the pick.
TEST_F(Window, AltOOpensTheOpenDialog) {
  constexpr int kFileNameBox = 0x47C;  // the dialog's file name combo box
  constexpr int kReadOnlyBox = 0x410;
  const fs::path empty = folder_ / "empty";
  const fs::path picked = folder_ / "picked";
  fs::create_directories(empty);
  fs::create_directories(picked);
  Converter converter(LogPath(), "", empty);
  ASSERT_NE(converter.Form(), nullptr);
  converter.PressAlt('o');
  std::optional<Box> dialog = converter.NextBox();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, "Open");
  EXPECT_TRUE(GetWindowLongPtrA(dialog->window, GWL_STYLE) & WS_THICKFRAME) << "resizable";
  HWND read_only = GetDlgItem(dialog->window, kReadOnlyBox);
  EXPECT_TRUE(!read_only || !IsWindowVisible(read_only)) << "no read-only box";
  // A bare name is the start folder's.
  SendMessageA(GetDlgItem(dialog->window, kFileNameBox), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>("chosen.txt"));
  PostMessageA(GetDlgItem(dialog->window, IDOK), BM_CLICK, 0, 0);
  for (int i = 0; i < 200 && IsWindow(dialog->window); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(IsWindow(dialog->window));
  EXPECT_EQ(ControlText(converter.Control("Edit1")), (empty / "chosen.txt").string());

  // A name in another folder: the next dialog starts there, the current folder having moved.
  converter.PressAlt('o');
  dialog = converter.NextBox();
  ASSERT_TRUE(dialog);
  const std::string elsewhere = (picked / "other.txt").string();
  SendMessageA(GetDlgItem(dialog->window, kFileNameBox), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(elsewhere.c_str()));
  PostMessageA(GetDlgItem(dialog->window, IDOK), BM_CLICK, 0, 0);
  for (int i = 0; i < 200 && IsWindow(dialog->window); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ControlText(converter.Control("Edit1")), elsewhere);

  converter.PressAlt('o');
  dialog = converter.NextBox();
  ASSERT_TRUE(dialog);
  SendMessageA(GetDlgItem(dialog->window, kFileNameBox), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>("third.txt"));
  PostMessageA(GetDlgItem(dialog->window, IDOK), BM_CLICK, 0, 0);
  for (int i = 0; i < 200 && IsWindow(dialog->window); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ControlText(converter.Control("Edit1")), (picked / "third.txt").string());
  converter.Close();
  EXPECT_EQ(converter.WaitForExit(), 0u);
}

}  // namespace

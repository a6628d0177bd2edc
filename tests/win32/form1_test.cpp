// The native Form1 inside the test process: what its controls are made of and how the Open
// button draws itself.
#include "app/win32/form1.h"

#include <gtest/gtest.h>
#include <oleacc.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/form1_controls.h"
#include "app/win32/form1_ids.h"
#include "groupware/automation.h"
#include "tests/fake/recording_server.h"
#include "tests/support/files.h"

namespace {

int Dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::string Text(HWND window) {
  char text[1024];
  return std::string(text, static_cast<std::size_t>(GetWindowTextA(window, text, sizeof text)));
}

class Form1 : public testing::Test {
 protected:
  void SetUp() override { SetProcessDPIAware(); }
  HWND Control(const char* name) const {
    return GetDlgItem(form_.Handle(), app::win32::ControlId(name));
  }
  app::win32::TForm1 form_{GetModuleHandleA(nullptr)};
};

// The automation library started before the window and shut down after it: the window's
// state holds the run's references until it goes.
class AutomationLibrary {
 public:
  AutomationLibrary() : running_(groupware::Initialize()) {}
  ~AutomationLibrary() {
    if (running_) groupware::Uninitialize();
  }
  [[nodiscard]] bool Running() const { return running_; }

 private:
  bool running_;
};

// Form1 with a run to make, against the in-process server (found before any registered COM
// class).
class Form1Run : public testing::Test {
 protected:
  void SetUp() override {
    SetProcessDPIAware();
    ASSERT_TRUE(library_.Running());
  }
  HWND Control(const char* name) const {
    return GetDlgItem(form_.Handle(), app::win32::ControlId(name));
  }
  // Shows the window with an export of one note in its File box, ready for a Convert click.
  void ShowWithOneNote() {
    const std::string export_file =
        folder_.Write("cal.txt", "\"N\",\"1/2/05\",\"\",\"\",\"Note\",\"me\",\"\"\r\n");
    // The Form1s of the tests before this one asked to quit when they were destroyed.
    MSG stale;
    while (PeekMessageA(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    form_.Show(SW_SHOWNORMAL);
    SetWindowTextA(Control("Edit1"), export_file.c_str());
  }
  AutomationLibrary library_;
  testing_fake::RecordingServer server_;
  app::win32::TForm1 form_{GetModuleHandleA(nullptr)};
  testing_files::TempFolder folder_;
};

// The window as laid out at start, and again after the system has moved it to a screen of
// another resolution (WM_DPICHANGED, with the frame the system suggests): the same table, the
// font and the layout made anew at the new resolution. Run at 96 and 144 dpi.
enum class Layout { kAtStart, kAfterAResolutionChange };

class Form1Layout : public Form1, public testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    Form1::SetUp();
    // Run again at another resolution, which the environment names.
    if (const char* dpi = std::getenv("MHC_EXPECT_DPI")) {
      ASSERT_EQ(Dpi(), std::atoi(dpi));
    }
    ASSERT_NE(form_.Handle(), nullptr);
    dpi_ = Dpi();
    if (GetParam() == Layout::kAfterAResolutionChange) {
      dpi_ = dpi_ == 144 ? 120 : 144;
      RECT frame;
      GetWindowRect(form_.Handle(), &frame);
      suggested_ = {frame.left + 7, frame.top + 5,
                    frame.left + 7 + MulDiv(frame.right - frame.left, dpi_, Dpi()),
                    frame.top + 5 + MulDiv(frame.bottom - frame.top, dpi_, Dpi())};
      SendMessageA(form_.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi_, dpi_),
                   reinterpret_cast<LPARAM>(&suggested_));
    }
  }
  [[nodiscard]] int Scaled(int pixels_at_96_dpi) const {
    return MulDiv(pixels_at_96_dpi, dpi_, 96);
  }
  int dpi_ = 96;
  RECT suggested_{};
};

INSTANTIATE_TEST_SUITE_P(Layouts, Form1Layout,
                         testing::Values(Layout::kAtStart, Layout::kAfterAResolutionChange),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return info.param == Layout::kAtStart ? "AtStart"
                                                                 : "AfterAResolutionChange";
                         });

TEST_P(Form1Layout, TheClientAreaIsTheTablesAtItsResolution) {
  RECT client;
  GetClientRect(form_.Handle(), &client);
  EXPECT_EQ(client.right, Scaled(app::core::kForm1.client_width));
  EXPECT_EQ(client.bottom, Scaled(app::core::kForm1.client_height));
  if (GetParam() == Layout::kAfterAResolutionChange) {
    RECT frame;
    GetWindowRect(form_.Handle(), &frame);
    EXPECT_EQ(frame.left, suggested_.left) << "where the system put it";
    EXPECT_EQ(frame.top, suggested_.top);
  }
  for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
    if (entry.kind == app::core::ControlClass::kOpenDialog ||
        entry.kind == app::core::ControlClass::kLabel ||
        entry.kind == app::core::ControlClass::kMemo) {
      continue;  // sized to their text, below
    }
    SCOPED_TRACE(entry.name);
    RECT place;
    GetWindowRect(Control(entry.name), &place);
    MapWindowPoints(nullptr, form_.Handle(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, Scaled(entry.left));
    EXPECT_EQ(place.top, Scaled(entry.top));
    EXPECT_EQ(place.right - place.left, Scaled(entry.width));
    EXPECT_EQ(place.bottom - place.top, Scaled(entry.height));
  }
}

TEST_P(Form1Layout, EveryControlHasTheWindowsFont) {
  for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
    if (entry.kind == app::core::ControlClass::kOpenDialog) continue;
    SCOPED_TRACE(entry.name);
    auto font = reinterpret_cast<HFONT>(SendMessageA(Control(entry.name), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA description{};
    ASSERT_NE(GetObjectA(font, sizeof description, &description), 0);
    EXPECT_STREQ(description.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(description.lfHeight, -MulDiv(8, dpi_, 72)) << "8 points";
    // And the system has that font: it is the one used, not a substitute.
    HDC dc = GetDC(Control(entry.name));
    HGDIOBJ old = SelectObject(dc, font);
    char face[LF_FACESIZE];
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, old);
    ReleaseDC(Control(entry.name), dc);
    EXPECT_STREQ(face, "MS Sans Serif");
  }
}

TEST_F(Form1, TheWindowHasItsIcon) {
  auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(form_.Handle(), GCLP_HICON));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP picture{};
  GetObjectA(info.hbmColor, sizeof picture, &picture);
  EXPECT_EQ(picture.bmWidth, 32);
  EXPECT_EQ(picture.bmHeight, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// Typed by real key presses into the window in the foreground, the boxes are read as they
// stand, blanks and all.
TEST_F(Form1, TheBoxesAreReadAsTyped) {
  MSG stale;
  while (PeekMessageA(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  form_.Show(SW_SHOWNORMAL);
  SetForegroundWindow(form_.Handle());
  auto type = [](const std::string& text) {
    std::vector<INPUT> inputs;
    for (unsigned char c : text) {
      for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = c;
        input.ki.dwFlags = KEYEVENTF_UNICODE | up;
        inputs.push_back(input);
      }
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  };
  auto pump_until = [this](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!form_.Navigate(message)) {
          TranslateMessage(&message);
          DispatchMessageA(&message);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  type(" C:\\exports\\cal.txt ");
  EXPECT_TRUE(pump_until([this] { return form_.Core().FileBoxText() == " C:\\exports\\cal.txt "; }))
      << form_.Core().FileBoxText();
  SetFocus(Control("Edit2"));
  type("  Room 4 ");
  EXPECT_TRUE(pump_until([this] { return form_.Core().ProxyBoxText() == "  Room 4 "; }))
      << form_.Core().ProxyBoxText();
}

// Every label shows its whole text on one line: never wrapped, sized to its text at the
// table's left and top, and clear of every other control.
TEST_P(Form1Layout, EveryLabelFitsItsText) {
  for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
    if (entry.kind != app::core::ControlClass::kLabel) continue;
    SCOPED_TRACE(entry.name);
    HWND label = Control(entry.name);
    EXPECT_EQ(GetWindowLongPtrA(label, GWL_STYLE) & SS_TYPEMASK, SS_LEFTNOWORDWRAP)
        << "never wrapped";
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
    RECT text{0, 0, 0, 0};
    DrawTextA(dc, entry.caption, -1, &text, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    RECT client;
    GetClientRect(label, &client);
    EXPECT_GE(client.right, text.right) << "the whole text's width";
    EXPECT_GE(client.bottom, text.bottom) << "the whole text's height";
    RECT place;
    GetWindowRect(label, &place);
    MapWindowPoints(nullptr, form_.Handle(), reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, Scaled(entry.left));
    EXPECT_EQ(place.top, Scaled(entry.top));
    for (const app::core::ControlEntry& other : app::core::kForm1Controls) {
      if (&other == &entry || other.kind == app::core::ControlClass::kOpenDialog) continue;
      RECT other_place;
      GetWindowRect(Control(other.name), &other_place);
      MapWindowPoints(nullptr, form_.Handle(), reinterpret_cast<POINT*>(&other_place), 2);
      RECT overlap;
      EXPECT_FALSE(IntersectRect(&overlap, &place, &other_place)) << "runs into " << other.name;
    }
  }
}

// All ten lines of the instructions can be read without scrolling, none wrapped, the memo
// clear of the Convert button.
TEST_P(Form1Layout, EveryMemoLineFitsTheMemo) {
  HWND memo = Control("Memo1");
  EXPECT_EQ(SendMessageA(memo, EM_GETLINECOUNT, 0, 0), 10) << "no line wrapped";
  EXPECT_EQ(SendMessageA(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  HDC dc = GetDC(memo);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(memo, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(memo, dc);
  RECT shown{};
  SendMessageA(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&shown));
  RECT client;
  GetClientRect(memo, &client);
  for (int line = 0; line < 10; ++line) {
    SCOPED_TRACE(line);
    const LRESULT first = SendMessageA(memo, EM_LINEINDEX, line, 0);
    const LRESULT at = SendMessageA(memo, EM_POSFROMCHAR, first, 0);
    const int top = static_cast<short>(HIWORD(at));
    // An empty line's position is where its first character would stand.
    EXPECT_GE(top, shown.top);
    EXPECT_LE(top + metrics.tmHeight, std::min(shown.bottom, client.bottom)) << "wholly visible";
  }
  RECT memo_place, button_place;
  GetWindowRect(memo, &memo_place);
  GetWindowRect(Control("Button1"), &button_place);
  EXPECT_LE(memo_place.bottom, button_place.top);
}

// A screen reader reads the controls by the names the Qt window gives them: an edit by its
// label, a button by its caption, the memo as "Instructions". (A label is read as its text,
// which is the system's own doing.)
TEST_F(Form1, EveryControlHasTheQtWindowsAccessibleName) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  for (const app::core::ControlEntry& entry : app::core::kForm1Controls) {
    if (entry.kind == app::core::ControlClass::kOpenDialog ||
        entry.kind == app::core::ControlClass::kLabel) {
      continue;
    }
    SCOPED_TRACE(entry.name);
    IAccessible* accessible = nullptr;
    ASSERT_EQ(
        AccessibleObjectFromWindow(Control(entry.name), static_cast<DWORD>(OBJID_CLIENT),
                                   __uuidof(IAccessible), reinterpret_cast<void**>(&accessible)),
        S_OK);
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
    std::string narrow;
    for (const wchar_t* c = name; c && *c; ++c) narrow += static_cast<char>(*c);
    EXPECT_EQ(narrow, entry.accessible_name);
    SysFreeString(name);
    accessible->Release();
  }
  CoUninitialize();
}

// What the Open button draws, as a grid of colours.
class Drawing {
 public:
  Drawing(HWND form, HWND button, bool disabled) {
    GetClientRect(button, &area_);
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, area_.right, area_.bottom);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = disabled ? ODS_DISABLED : 0;
    item.hwndItem = button;
    item.hDC = dc_;
    item.rcItem = area_;
    SendMessageA(form, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  }
  ~Drawing() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // How many pixels of that colour lie left of x (or from x on).
  int Count(COLORREF colour, int from, int to) const {
    int count = 0;
    for (int x = from; x < to; ++x) {
      for (int y = 0; y < area_.bottom; ++y) count += GetPixel(dc_, x, y) == colour;
    }
    return count;
  }
  [[nodiscard]] int Width() const { return area_.right; }

 private:
  RECT area_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The document picture stands left of the caption; disabled, its greyed image takes its place.
TEST_F(Form1, TheOpenButtonShowsItsPictureBesideItsCaption) {
  constexpr COLORREF kNavy = RGB(0, 0, 128);  // the lines on the picture's page
  constexpr COLORREF kGrey = RGB(128, 128, 128);
  const Drawing enabled(form_.Handle(), Control("BitBtn1"), false);
  const Drawing greyed(form_.Handle(), Control("BitBtn1"), true);
  const int middle = enabled.Width() / 2;
  EXPECT_GT(enabled.Count(kNavy, 0, middle), 10) << "the picture, in the left half";
  EXPECT_EQ(enabled.Count(kNavy, middle, enabled.Width()), 0);
  EXPECT_GT(enabled.Count(GetSysColor(COLOR_BTNTEXT), middle, enabled.Width()), 10)
      << "the caption, in the right half";
  EXPECT_EQ(greyed.Count(kNavy, 0, greyed.Width()), 0);
  EXPECT_GT(greyed.Count(kGrey, 0, middle), 10) << "the greyed picture";
}

std::string BoxText(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char name[16];
    GetClassNameA(child, name, sizeof name);
    if (_stricmp(name, "Static") == 0 &&
        (GetWindowLongPtrA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON && !Text(child).empty()) {
      return Text(child);
    }
  }
  return {};
}

// Presses OK on every box this process shows, keeping their texts, until stopped.
class BoxCloser {
 public:
  BoxCloser() : thread_([this] { Run(); }) {}
  ~BoxCloser() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  void Run() {
    while (!stop_) {
      HWND box = nullptr;
      EnumWindows(
          [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char name[16];
            GetClassNameA(window, name, sizeof name);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                std::string(name) == "#32770") {
              *reinterpret_cast<HWND*>(found) = window;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&box));
      if (box) {
        // The box may be seen before its text is set.
        std::string text;
        for (int i = 0; i < 100 && text.empty(); ++i) {
          text = BoxText(box);
          if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(text);
        }
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        while (IsWindow(box) && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

// The run processes waiting messages once, as the import stage begins: a second click that
// waited there does not start a second run inside the first.
TEST_F(Form1Run, AClickDuringARunIsIgnored) {
  ShowWithOneNote();
  {
    BoxCloser closer;
    PostMessageA(Control("Button1"), BM_CLICK, 0, 0);
    PostMessageA(Control("Button1"), BM_CLICK, 0, 0);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!form_.Navigate(message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    EXPECT_EQ(closer.Texts(), std::vector<std::string>{"Conversion completed. 1 items converted."});
  }
  int sessions = 0;
  for (const std::string& line : server_.Log()) sessions += line == "create Session";
  EXPECT_EQ(sessions, 1) << server_.LogText();
}

// The stages process no messages, yet the Convert button shows the stage's caption, painted
// already, and the hourglass is what the window answers for itself and for the button. Seen
// from inside the run: the in-process server calls back at every automation call.
TEST_F(Form1Run, TheBusyStateIsSeenDuringTheRun) {
  HWND form = form_.Handle();
  HWND button = Control("Button1");
  const HCURSOR hourglass = LoadCursor(nullptr, IDC_WAIT);
  struct Seen {
    std::string caption;
    bool painted;
    bool hourglass_on_button;
    bool hourglass_on_window;
  };
  std::vector<Seen> seen;
  server_.SetLogSink([&](const std::string& line) {
    if (line.find(".Add(") == std::string::npos) return;  // the import stage posting an item
    auto answers = [&](HWND over) {
      SetCursor(nullptr);
      const bool handled = SendMessageA(form, WM_SETCURSOR, reinterpret_cast<WPARAM>(over),
                                        MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)) != 0;
      return handled && GetCursor() == hourglass;
    };
    seen.push_back({Text(button), GetUpdateRect(button, nullptr, FALSE) == FALSE, answers(button),
                    answers(form)});
  });
  ShowWithOneNote();
  {
    BoxCloser closer;
    SendMessageA(button, BM_CLICK, 0, 0);
    EXPECT_EQ(closer.Texts(), std::vector<std::string>{"Conversion completed. 1 items converted."});
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "Converting to Halvory, please wait.");
  EXPECT_TRUE(seen[0].painted) << "painted at once, not left to a message that never comes";
  EXPECT_TRUE(seen[0].hourglass_on_button);
  EXPECT_TRUE(seen[0].hourglass_on_window);
  // Idle again: the window leaves the cursor to the controls and the class.
  EXPECT_EQ(Text(button), "&Convert");
  SetCursor(nullptr);
  SendMessageA(form, WM_SETCURSOR, reinterpret_cast<WPARAM>(button),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_NE(GetCursor(), hourglass);
  server_.SetLogSink(nullptr);  // the sink sees this test's locals only
}

}  // namespace

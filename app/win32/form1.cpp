#include "app/win32/form1.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

#include "app/core/form1_controls.h"
#include "app/core/texts.h"
#include "app/win32/accessible.h"
#include "app/win32/dialogs.h"
#include "app/win32/form1_ids.h"
#include "app/win32/resource.h"
#include "app/win32/screen.h"

namespace app::win32 {
namespace {

std::string WindowText(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// shared: the system keeps the picture for the life of the process, as a window class needs.
HICON LoadPicture(HINSTANCE instance, int id, int size, bool shared = false) {
  return static_cast<HICON>(
      LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, shared ? LR_SHARED : 0));
}

// Once per process; a later window of the class finds it registered.
void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  if (GetClassInfoExA(instance, kForm1ClassName, &window_class)) return;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadPicture(instance, IDI_FORM1, 32, true);
  window_class.hIconSm = LoadPicture(instance, IDI_FORM1, GetSystemMetrics(SM_CXSMICON), true);
  window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kForm1ClassName;
  RegisterClassExA(&window_class);
}

// Whether the mouse is over window (or a child of it) now.
bool PointerOver(HWND window) {
  POINT point;
  if (!GetCursorPos(&point)) return false;
  HWND under = WindowFromPoint(point);
  return under == window || IsChild(window, under);
}

// The memo's edit believes itself in a dialog (IsDialogMessage asked it for its keys), and on
// Escape posts WM_CLOSE to its parent, as it would to close a dialog: Escape does nothing here.
// And entered by Tab it keeps its caret, as the Qt memo does, rather than having the dialog
// code select its whole text, which the next key typed would replace.
LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR) {
  if ((message == WM_KEYDOWN || message == WM_CHAR) && wparam == VK_ESCAPE) return 0;
  const LRESULT result = DefSubclassProc(memo, message, wparam, lparam);
  return message == WM_GETDLGCODE ? result & ~static_cast<LRESULT>(DLGC_HASSETSEL) : result;
}

constexpr UINT_PTR kMemoSubclass = 1;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

}  // namespace

TForm1::TForm1(HINSTANCE instance, HWND owner) : instance_(instance), owner_(owner) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  LoadDrawingTools(dpi);
  RegisterWindowClass(instance, WindowProc);

  const RECT frame = FrameForClientArea();
  CreateWindowExA(kExStyle, kForm1ClassName, core::kForm1.caption, kStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                  instance, this);
}

TForm1::~TForm1() {
  if (window_) DestroyWindow(window_);
  ReleaseDrawingTools(font_, open_picture_, open_greyed_);
}

int TForm1::Scaled(int pixels_at_96_dpi) const { return MulDiv(pixels_at_96_dpi, dpi_, 96); }

void TForm1::LoadDrawingTools(int dpi) {
  dpi_ = dpi;
  open_picture_ = LoadPicture(instance_, IDI_OPEN, Scaled(16));
  open_greyed_ = LoadPicture(instance_, IDI_OPEN_DISABLED, Scaled(16));
  // 8 points: a character height of 11 pixels at 96 dpi.
  font_ = CreateFontA(-MulDiv(core::kForm1.font_points, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                      FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, core::kForm1.font_name);
}

// The client area is kept rather than the outer size: the controls fill it, and frames differ.
RECT TForm1::FrameForClientArea() const {
  RECT frame{0, 0, Scaled(core::kForm1.client_width), Scaled(core::kForm1.client_height)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  return frame;
}

// Moved to a screen of another resolution, the window is laid out again from the table, with
// the font and pictures made for that resolution, as it is at start on such a screen.
void TForm1::ChangeDpi(int dpi, const RECT& suggested) {
  HFONT old_font = font_;
  HICON old_picture = open_picture_;
  HICON old_greyed = open_greyed_;
  LoadDrawingTools(dpi);
  // Where the system puts it; then the frame as the system draws it now is measured, not
  // computed, so that the client area is the table's whatever the frame's resolution.
  SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT frame;
  RECT client;
  GetWindowRect(window_, &frame);
  GetClientRect(window_, &client);
  if (!IsZoomed(window_)) {
    SetWindowPos(window_, nullptr, 0, 0,
                 frame.right - frame.left + Scaled(core::kForm1.client_width) - client.right,
                 frame.bottom - frame.top + Scaled(core::kForm1.client_height) - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  LayOutControls();
  ReleaseDrawingTools(old_font, old_picture, old_greyed);
  InvalidateRect(window_, nullptr, TRUE);
}

void TForm1::ReleaseDrawingTools(HFONT font, HICON picture, HICON greyed) {
  if (font) DeleteObject(font);
  for (HICON icon : {picture, greyed}) {
    if (icon) DestroyIcon(icon);
  }
}

void TForm1::LayOutControls() {
  for (std::size_t row = 0; row < std::size(core::kForm1Controls); ++row) {
    const core::ControlEntry& entry = core::kForm1Controls[row];
    if (entry.kind == core::ControlClass::kOpenDialog) continue;
    HWND control = GetDlgItem(window_, kFirstControlId + static_cast<int>(row));
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetWindowPos(control, nullptr, Scaled(entry.left), Scaled(entry.top), Scaled(entry.width),
                 Scaled(entry.height), SWP_NOZORDER | SWP_NOACTIVATE);
    if (entry.kind == core::ControlClass::kLabel) AutoSizeLabel(control);
  }
  FitMemoLines();
}

void TForm1::CreateControls() {
  // The focus moves through the controls in the order they were made: the core's creation
  // order, which is the tab order.
  for (std::size_t row : core::CreationOrder()) {
    const core::ControlEntry& entry = core::kForm1Controls[row];
    const char* window_class = "BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    const char* text = entry.caption;
    std::string memo_text;
    switch (entry.kind) {
      case core::ControlClass::kLabel:
        window_class = "STATIC";
        // Never wrapped: sized to its text below, at its left and top.
        style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        break;
      case core::ControlClass::kEdit:
        window_class = "EDIT";
        style |= ES_AUTOHSCROLL;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case core::ControlClass::kMemo:
        window_class = "EDIT";
        // Long lines wrap; no scroll bars.
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
        ex_style = WS_EX_CLIENTEDGE;
        memo_text = core::Memo1Text("\r\n");
        text = memo_text.c_str();
        break;
      case core::ControlClass::kButton:
        style |= BS_PUSHBUTTON;
        break;
      case core::ControlClass::kBitButton:
        // Drawn here, so that the picture stands beside the caption.
        style |= BS_OWNERDRAW;
        break;
      case core::ControlClass::kOpenDialog:
        continue;  // no window: GetOpenFileName makes its own
    }
    if (entry.tab_order >= 0) style |= WS_TABSTOP;
    // Placed, in the font, by LayOutControls.
    HWND control = CreateWindowExA(
        ex_style, window_class, text, style, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(row))),
        instance_, nullptr);
    // Labels are read as text; the others by the names the Qt window gives them.
    if (entry.kind != core::ControlClass::kLabel) SetAccessibleName(control, entry.accessible_name);
  }

  auto find = [this](const char* name) { return GetDlgItem(window_, ControlId(name)); };
  Edit1 = find("Edit1");
  BitBtn1 = find("BitBtn1");
  Edit2 = find("Edit2");
  Memo1 = find("Memo1");
  Button1 = find("Button1");
  SetWindowSubclass(Memo1, MemoProc, kMemoSubclass, 0);
  LayOutControls();
}

void TForm1::AutoSizeLabel(HWND label) {
  const std::string text = WindowText(label);
  HDC dc = GetDC(label);
  HGDIOBJ old_font = SelectObject(dc, font_);
  RECT extent{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), -1, &extent, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, old_font);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, extent.right, extent.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// An edit sets its lines one font cell apart and cannot set them closer, as the Qt shell does:
// where the table's box is too short for its ten lines (13 pixels a line at 96 dpi, 130 in a
// box of 125 inside its edge), it grows down, into the gap above the Convert button. And the
// lines start at the top of the box: an edit with a sunken edge keeps one more pixel clear
// above and below them, which would cost the last line.
void TForm1::FitMemoLines() {
  HDC dc = GetDC(Memo1);
  HGDIOBJ old_font = SelectObject(dc, font_);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old_font);
  ReleaseDC(Memo1, dc);
  RECT outer;
  RECT inner;
  GetWindowRect(Memo1, &outer);
  GetClientRect(Memo1, &inner);
  const int edges = (outer.bottom - outer.top) - inner.bottom;
  const int needed =
      static_cast<int>(std::size(core::kMemo1Lines)) * static_cast<int>(metrics.tmHeight) + edges;
  RECT button;
  GetWindowRect(Button1, &button);
  const int room = button.top - outer.top;
  const int height = std::min(std::max(needed, static_cast<int>(outer.bottom - outer.top)), room);
  SetWindowPos(Memo1, nullptr, 0, 0, outer.right - outer.left, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The edit takes one pixel off each side of the rectangle it is given, for its edge.
  GetClientRect(Memo1, &inner);
  RECT lines{inner.left, inner.top - 1, inner.right, inner.bottom + 1};
  SendMessageA(Memo1, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&lines));
}

void TForm1::Show(int show_command) {
  CentreOnScreen(window_);
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
  SetFocus(Edit1);
}

bool TForm1::Navigate(MSG& message) {
  // No button is the default one, as in the Qt window: Enter presses nothing (IsDialogMessage
  // would press a focused push button), and starts a new line only in the memo.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && message.hwnd != Memo1 &&
      IsChild(window_, message.hwnd)) {
    return true;
  }
  return IsDialogMessageA(window_, &message) != FALSE;
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!form) return DefWindowProcA(window, message, wparam, lparam);
  return form->HandleMessage(message, wparam, lparam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      core_.FormCreate();
      return 0;
    case WM_COMMAND: {
      // A button's click goes to the handler its row of the table names. IDOK and IDCANCEL,
      // which IsDialogMessage sends for Enter and Escape, name no control and do nothing.
      const int row = LOWORD(wparam) - kFirstControlId;
      if (HIWORD(wparam) == BN_CLICKED && row >= 0 &&
          row < static_cast<int>(std::size(core::kForm1Controls))) {
        core_.Click(core::kForm1Controls[row].on_click);
        return 0;
      }
      break;
    }
    case WM_NEXTDLGCTL:
      // Sent by the memo's edit for Tab and Shift+Tab, as to a dialog: this window is none, so
      // it moves the focus itself, as the dialog's own procedure would.
      MoveFocus(LOWORD(lparam) ? reinterpret_cast<HWND>(wparam)
                               : GetNextDlgTabItem(window_, GetFocus(), wparam != 0));
      return 0;
    case WM_DPICHANGED:
      ChangeDpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.hwndItem == BitBtn1) {
        DrawBitBtn1(item);
        return TRUE;
      }
      break;
    }
    case WM_SETCURSOR: {
      HWND under = reinterpret_cast<HWND>(wparam);
      if (waiting_ && LOWORD(lparam) == HTCLIENT && (under == window_ || under == Button1)) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    }
    case WM_ACTIVATE:
      // Not a dialog: the focus is kept across a switch to another window by hand.
      if (LOWORD(wparam) == WA_INACTIVE) {
        saved_focus_ = GetFocus();
      } else if (saved_focus_ && IsChild(window_, saved_focus_)) {
        SetFocus(saved_focus_);
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      // Minimised, the program goes to its task-bar button, which belongs to the application's
      // window: this window hides, and that one is minimised (and shows it again when restored).
      if ((wparam & 0xFFF0) == SC_MINIMIZE && owner_) {
        SetPropA(window_, kHiddenWithApplication, reinterpret_cast<HANDLE>(1));
        ShowWindow(window_, SW_HIDE);
        ShowWindow(owner_, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcA(window_, message, wparam, lparam);
}

void TForm1::DrawBitBtn1(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT frame = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));

  const std::string caption = WindowText(BitBtn1);
  HGDIOBJ old_font = SelectObject(dc, font_);
  RECT text_size{0, 0, 0, 0};
  DrawTextA(dc, caption.c_str(), -1, &text_size, DT_SINGLELINE | DT_CALCRECT);
  const int picture = Scaled(16);
  const int gap = Scaled(4);
  const int shift = pressed ? 1 : 0;
  const int content = picture + gap + (text_size.right - text_size.left);
  const int left = frame.left + (frame.right - frame.left - content) / 2 + shift;
  const int middle = (frame.top + frame.bottom) / 2 + shift;

  DrawIconEx(dc, left, middle - picture / 2, disabled ? open_greyed_ : open_picture_, picture,
             picture, 0, nullptr, DI_NORMAL);
  RECT text_box{left + picture + gap, frame.top + shift, frame.right, frame.bottom + shift};
  SetBkMode(dc, TRANSPARENT);
  const UINT format =
      DT_SINGLELINE | DT_VCENTER | DT_LEFT | ((item.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0);
  if (disabled) {
    // Engraved, as the system greys a caption.
    RECT light = text_box;
    OffsetRect(&light, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHILIGHT));
    DrawTextA(dc, caption.c_str(), -1, &light, format);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  } else {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  }
  DrawTextA(dc, caption.c_str(), -1, &text_box, format);
  SelectObject(dc, old_font);

  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = frame;
    InflateRect(&focus, -Scaled(4), -Scaled(4));
    DrawFocusRect(dc, &focus);
  }
}

void TForm1::MoveFocus(HWND to) {
  if (!to) return;
  // An edit that the focus enters by the keyboard has its whole text selected.
  if (SendMessageA(to, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(to, EM_SETSEL, 0, -1);
  SetFocus(to);
}

std::string TForm1::FileBoxText() { return WindowText(Edit1); }

std::string TForm1::ProxyBoxText() { return WindowText(Edit2); }

void TForm1::SetFileBoxText(std::string_view path) {
  SetWindowTextA(Edit1, std::string(path).c_str());
}

void TForm1::ShowWaitCursor(bool waiting) {
  waiting_ = waiting;
  // No message comes to change the cursor while a stage runs: change it now.
  if (PointerOver(window_)) SetCursor(LoadCursor(nullptr, waiting ? IDC_WAIT : IDC_ARROW));
}

void TForm1::ShowConvertCaption(std::string_view caption) {
  SetWindowTextA(Button1, std::string(caption).c_str());
  // No messages are processed until the stage ends: paint now, or the caption is never seen.
  RedrawWindow(Button1, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TForm1::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));  // for the message loop to see
      return;
    }
    if (!Navigate(message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

void TForm1::ShowMessageDialog(conversion::MessageKind kind, std::string_view text) {
  win32::ShowMessageDialog(window_, kind, text);
}

void TForm1::ShowErrorBox(std::string_view text) { win32::ShowErrorBox(window_, text); }

std::optional<std::string> TForm1::ExecuteOpenDialog(const std::string& start_folder) {
  return win32::ExecuteOpenDialog(window_, start_folder);
}

std::string TForm1::CurrentFolder() {
  std::string folder(GetCurrentDirectoryA(0, nullptr), '\0');
  folder.resize(GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

void TForm1::SetCurrentFolder(const std::string& folder) { SetCurrentDirectoryA(folder.c_str()); }

void TForm1::Close() { PostMessageA(window_, WM_CLOSE, 0, 0); }

}  // namespace app::win32

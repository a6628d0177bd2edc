#include "app/win32/dialogs.h"

#include <commdlg.h>

#include <vector>

#include "app/core/texts.h"
#include "app/win32/screen.h"

namespace app::win32 {
namespace {

// Moves the message box of this thread to the centre of the screen as it is activated: the
// system would place it over its owner.
thread_local HHOOK centring_hook = nullptr;

LRESULT CALLBACK CentreBoxOnActivation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    CentreOnScreen(reinterpret_cast<HWND>(wparam));
    UnhookWindowsHookEx(centring_hook);
    centring_hook = nullptr;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

void ShowMessageDialog(HWND owner, conversion::MessageKind kind, std::string_view text) {
  const bool error = kind == conversion::MessageKind::kError;
  const std::string message(text);
  centring_hook = SetWindowsHookExA(WH_CBT, CentreBoxOnActivation, nullptr, GetCurrentThreadId());
  MessageBoxA(owner, message.c_str(), error ? "Error" : "Information",
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
  if (centring_hook) {
    UnhookWindowsHookEx(centring_hook);
    centring_hook = nullptr;
  }
}

void ShowErrorBox(HWND owner, std::string_view text) {
  const std::string message(text);
  MessageBoxA(owner, message.c_str(), core::kApplicationTitle, MB_OK | MB_ICONERROR);
}

std::optional<std::string> ExecuteOpenDialog(HWND owner, const std::string& start_folder) {
  // Room for any path the dialog may give back.
  std::vector<char> file(32768, '\0');
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = start_folder.empty() ? nullptr : start_folder.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameA(&dialog)) return std::nullopt;
  return std::string(file.data());
}

}  // namespace app::win32

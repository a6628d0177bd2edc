#include "groupware/automation_error.h"

#include <cstdio>

#include "groupware/code_page.h"
#include "groupware/system_backend.h"

namespace groupware {

std::string TrimErrorText(std::string text) {
  while (!text.empty()) {
    unsigned char last = static_cast<unsigned char>(text.back());
    if (last > ' ' && last != '.' && last != 0x7F) break;
    text.pop_back();
  }
  return text;
}

std::string SystemErrorText(HResult code) { return TrimErrorText(system::MessageText(code)); }

namespace {
// Blanks, control characters (C0, DEL and C1) and full stops: no error text ends in one.
bool IsTrimmed(char16_t c) { return c <= u' ' || c == u'.' || (c >= 0x7F && c < 0xA0); }
}  // namespace

AutomationError ComponentError(HResult code, std::u16string_view description) {
  // The text is read as a C string, so a NUL ends it; C1 controls are cut while they are still
  // characters, before the code page turns them into bytes of other meanings.
  description = description.substr(0, description.find(u'\0'));
  while (!description.empty() && IsTrimmed(description.back())) description.remove_suffix(1);
  std::string text = TrimErrorText(FromWide(description));
  if (text.empty()) text = SystemErrorText(code);
  if (text.empty()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "OLE error %.8X", static_cast<unsigned>(code));
    text = buffer;
  }
  return AutomationError(code, text);
}

AutomationError UnknownMemberError(std::string_view name) {
  return AutomationError(hr::kUnknownName,
                         "Method '" + std::string(name) + "' not supported by automation object");
}

AutomationError NotAnObjectError() {
  return AutomationError(hr::kTypeMismatch, "Variant does not reference an automation object");
}

}  // namespace groupware

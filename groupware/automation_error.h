// Automation failures, raised as exceptions whose text is what the user reads.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "groupware/dispatch.h"

namespace groupware {

class AutomationError : public std::runtime_error {
 public:
  AutomationError(HResult code, const std::string& text) : std::runtime_error(text), code_(code) {}
  [[nodiscard]] HResult code() const { return code_; }

 private:
  HResult code_;
};

// A component's failure: its description up to the first NUL, without trailing blanks, control
// characters and full stops; else the system's text for the code; else "OLE error XXXXXXXX".
[[nodiscard]] AutomationError ComponentError(HResult code, std::u16string_view description);

// A name the object does not know.
[[nodiscard]] AutomationError UnknownMemberError(std::string_view name);

// A call through a variable that holds no object.
[[nodiscard]] AutomationError NotAnObjectError();

// The system's own text for a status code, trimmed; empty when it has none.
[[nodiscard]] std::string SystemErrorText(HResult code);

// Cuts trailing characters up to the blank, DEL and full stops, as system texts are cut.
[[nodiscard]] std::string TrimErrorText(std::string text);

}  // namespace groupware

// The application's standard error box: where an error that no handler caught ends up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QString;
class QWidget;

namespace app {

// The text the box shows for an error's text: a full stop is added when the last character
// comes after '.' in character order.
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

// Shows the box for an error's 8-bit text, under the application's title, with the error icon
// and an OK button. Modal.
void ShowErrorBox(QWidget* parent, std::string_view message);

// While a hook is set, ShowErrorBox hands it the box's text instead of showing the box; an
// empty hook restores the box.
using ErrorBoxHook = std::function<void(const QString& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

}  // namespace app

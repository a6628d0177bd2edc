// The application's standard error box: where an error that no handler caught ends up.
#pragma once

#include <functional>

class QString;
class QWidget;

namespace app::qt {

// Shows the box with exactly this text (plain text, never markup), under the application's
// title, with the error icon and an OK button. Modal.
void ShowErrorBox(QWidget* parent, const QString& text);

// While a hook is set, ShowErrorBox hands it the box's text instead of showing the box; an
// empty hook restores the box.
using ErrorBoxHook = std::function<void(const QString& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

}  // namespace app::qt
